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

// The driver's latency timer is a setting of the port in Device Manager: the
// technician sets it there.
std::string LatencyText(const AdapterInfo& adapter, const LatencyRequest*) {
    if (adapter.latencyTimerMs < 0) return "the driver shows no latency timer for this port";
    std::string text = "latency timer " + std::to_string(adapter.latencyTimerMs) + " ms";
    if (adapter.latencyTimerMs > kHighLatencyTimerMs)
        text +=
            ": set it to 1 ms in Device Manager -> the port -> Port Settings -> Advanced -> Latency Timer "
            "(msec), then unplug the cable and plug it in again";
    return text;
}

}  // namespace tav::cli
