#pragma once
// Who may open a serial device, and what its adapter's latency timer means,
// as a technician needs to know them when a cable is checked.
#include <string>

#include "ports/adapter_info.h"
#include "serial/low_latency.h"

namespace tav::cli {

struct PortAccess {
    bool known = false;    // the system told
    std::string group;     // the group that owns the device; empty when none applies
    bool inGroup = false;  // this user is in that group
    bool mayOpen = false;  // this user may read and write the device
};

PortAccess DescribePortAccess(const std::string& device);

// What the adapter's latency timer means for a write, and what to do; with the
// outcome of the low-latency request when the check made one.
std::string LatencyText(const AdapterInfo& adapter, const LatencyRequest* request);

}  // namespace tav::cli
