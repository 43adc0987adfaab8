/*
 * Rescans the port list and reports whether COM port `number` still names its listed device, names
 * another device, or is gone; the gone case gets advice text.
 */
#include "window/port_recheck.h"

namespace tav {

PortRecheck RecheckPort(PortList& list, int number, const std::string& listedDevice) {
    PortRecheck out;
    list.Scan();
    for (const PortEntry& entry : list.Entries()) {
        if (entry.number != number) continue;
        out.state = entry.device == listedDevice ? PortRecheck::State::Same : PortRecheck::State::Moved;
        out.device = entry.device;
        out.cableType = entry.cableType;
        return out;
    }
    // No entry with the number keeps the defaults: Gone and no device.
    return out;
}

std::string PortGoneText(int number) {
    return "COM" + std::to_string(number) +
           " is no longer connected: plug the programming cable in again, or choose the port it is on now.";
}

}  // namespace tav
