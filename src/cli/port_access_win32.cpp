#include "cli/port_access.h"

namespace tav::cli {

// Every user may open a COM port on Windows; only another program holding it
// keeps one out, which opening the port tells.
PortAccess DescribePortAccess(const std::string&) {
    PortAccess access;
    access.known = true;
    access.mayOpen = true;
    return access;
}

}  // namespace tav::cli
