#include "ports/port_resolve.h"

namespace tav {
namespace {

int CableTypeOfPort(int number, RunMode mode, const std::shared_ptr<PortSources>& sources) {
    if (number == 0) return Unidentified;
    PortList list(mode, sources);
    list.Scan();
    for (const PortEntry& entry : list.Entries()) {
        if (entry.number == number) return entry.cableType;
    }
    return Unidentified;
}

}  // namespace

int ParsePortName(const std::string& text) {
    if (text.size() < 4 || text.size() > 6) return 0;
    for (std::size_t i = 0; i < 3; ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != "COM"[i]) return 0;
    }
    if (text[3] == '0') return 0;
    int number = 0;
    for (std::size_t i = 3; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        number = number * 10 + (text[i] - '0');
    }
    return number <= PortList::kMaxPortNumber ? number : 0;
}

ResolvedPort ResolvePort(const std::string& portArgument, RunMode mode, const std::shared_ptr<PortSources>& sources) {
    ResolvedPort result;
    if (portArgument.empty()) {
        result.error = "no port given";
        return result;
    }
    int number = ParsePortName(portArgument);
    if (number != 0) {
        result.device = sources->DevicePath(number);
        if (result.device.empty()) {
            result.error = "COM" + std::to_string(number) + " is not present (see: tav-cli ports)";
            return result;
        }
    } else {
        result.device = portArgument;
        number = sources->PortNumberOfDevice(portArgument);
    }
    result.number = number;
    result.cableType = CableTypeOfPort(number, mode, sources);
    result.ok = true;
    return result;
}

ResolvedPort ResolvePort(const std::string& portArgument, RunMode mode) {
    return ResolvePort(portArgument, mode, MakeSystemPortSources());
}

std::string PortDevicePath(int number) { return MakeSystemPortSources()->DevicePath(number); }

}  // namespace tav
