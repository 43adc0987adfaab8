/*
 * Turns a --port argument into the device to open and the cable type the port list gives it.
 * ParsePortName decides whether the text names a COM number. ResolvePort rejects an impossible
 * number before any scan, then scans once and looks for the list entry with that number. For a
 * port the list does not offer, it asks the sources for the device instead.
 */
#include "ports/port_resolve.h"

namespace tav {

int ParsePortName(const std::string& text) {
    std::size_t digits = 0;
    if (text.size() >= 3) {
        bool com = true;
        for (std::size_t i = 0; i < 3; ++i) {
            char c = text[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            com = com && c == "COM"[i];
        }
        if (com) digits = 3;
    }
    // Only empty text or exactly "COM" leaves no digits to read.
    if (digits == text.size()) return -1;  // "", "COM"
    int number = 0;
    for (std::size_t i = digits; i < text.size(); ++i) {
        // Any non-digit makes the text a device path: "COMx", "/dev/ttyUSB0" and "7a" all give -1.
        if (text[i] < '0' || text[i] > '9') return -1;
        number = number * 10 + (text[i] - '0');
        // Clamping keeps long digit strings from overflowing: "COM1234567" gives 99999, which then
        // fails as not present.
        if (number > kNoSuchPortNumber) number = kNoSuchPortNumber;
    }
    return number;
}

ResolvedPort ResolvePort(const std::string& portArgument, RunMode mode,
                         const std::shared_ptr<PortSources>& sources) {
    ResolvedPort result;
    if (portArgument.empty()) {
        result.error = "no port given";
        return result;
    }
    const int named = ParsePortName(portArgument);
    const bool inRange = named >= PortList::kMinPortNumber && named <= PortList::kMaxPortNumber;
    // COM0 or COM300 fails here, without a scan.
    if (named >= 0 && !inRange) {
        result.error = "COM" + std::to_string(named) + " is not present (see: tav-cli ports)";
        return result;
    }

    // One look at the machine: the list, and the device of each port in it.
    PortList list(mode, sources);
    list.Scan();
    // A device path is mapped to the COM number that uses it; 0 means no port uses it.
    const int number = named >= 0 ? named : sources->PortNumberOfDevice(portArgument);
    const PortEntry* entry = nullptr;
    for (const PortEntry& e : list.Entries()) {
        // Number 0 matches no entry. Unidentified entries carry 32767 after a scan, so a present
        // port whose cable was not identified is not found here.
        if (number != 0 && e.number == number) {
            entry = &e;
            break;
        }
    }
    if (named >= 0) {
        // A port the list does not offer may still be present (unidentified).
        result.device = entry != nullptr ? entry->device : sources->DevicePath(number);
        if (result.device.empty()) {
            result.error = "COM" + std::to_string(number) + " is not present (see: tav-cli ports)";
            return result;
        }
    } else {
        // A device path is passed on as typed, even when no port uses it.
        result.device = portArgument;
    }
    result.number = number;
    // Without a list entry the cable type stays Unidentified.
    result.cableType = entry != nullptr ? entry->cableType : Unidentified;
    result.ok = true;
    return result;
}

ResolvedPort ResolvePort(const std::string& portArgument, RunMode mode) {
    return ResolvePort(portArgument, mode, MakeSystemPortSources());
}

std::string PortDevicePath(int number) {
    return MakeSystemPortSources()->DevicePath(number);
}

}  // namespace tav
