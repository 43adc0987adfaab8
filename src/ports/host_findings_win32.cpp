// The Windows findings, from the registry the port sources read.
#include "ports/host_findings.h"

namespace tav {

std::vector<HostFinding> ReadHostFindings(PortSources& sources, int portNumber, const std::string&,
                                          const AdapterInfo& adapter) {
    return WindowsHostFindings(sources, portNumber, adapter);
}

}  // namespace tav
