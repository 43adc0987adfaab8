#pragma once
// Who may open a serial device, as a technician needs to know it when a cable
// is checked.
#include <string>

namespace tav::cli {

struct PortAccess {
    bool known = false;    // the system told
    std::string group;     // the group that owns the device; empty when none applies
    bool inGroup = false;  // this user is in that group
    bool mayOpen = false;  // this user may read and write the device
};

PortAccess DescribePortAccess(const std::string& device);

}  // namespace tav::cli
