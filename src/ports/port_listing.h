#pragma once
// The port list as a technician reads it on a terminal: each offered entry
// with its label, the device behind it and its friendly name.
#include <memory>
#include <string>
#include <vector>

#include "app/run_mode.h"
#include "ports/port_sources.h"

namespace tav {

struct PortListing {
    std::string label;         // "COM7 (LC-60)"
    std::string device;        // what the serial layer opens for it
    std::string friendlyName;  // the present device's name with the port's tag; may be empty
};

// Scans once and returns the offered entries in list order (empty when the
// list would show "Not Found").
std::vector<PortListing> ListPorts(RunMode mode, const std::shared_ptr<PortSources>& sources);

}  // namespace tav
