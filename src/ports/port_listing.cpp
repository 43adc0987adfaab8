/*
 * Lists the ports a scan offers, each with a friendly name for a terminal. ListPorts scans once
 * and keeps the numbers of entries that have a label. FriendlyNames then walks the present-device
 * set once and maps each such number to a device name. The label, the device and that name are
 * then paired in list order. Entries without a label are left out.
 */
#include "ports/port_listing.h"

#include <algorithm>
#include <map>

#include "ports/port_list.h"

namespace tav {
namespace {

std::string ToUpper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The first present device name that carries the tag of each port.
std::map<int, std::string> FriendlyNames(PortSources& sources, const std::vector<int>& numbers) {
    std::map<int, std::string> names;
    // When the device set is not available the map stays empty and every listing gets an empty
    // friendly name.
    if (!sources.OpenDeviceSet()) return names;
    for (std::uint32_t index = 0;; ++index) {
        std::string name;
        DeviceResult result = sources.EnumDevice(index, &name);
        if (result == DeviceResult::End) break;
        if (result != DeviceResult::Named) continue;
        // The source's name is read only up to its first zero byte.
        name = name.substr(0, name.find('\0'));
        // Names are compared in upper case, so "(com7)" matches port 7; the tag's closing
        // parenthesis keeps "(COM1)" from matching "(COM12)".
        std::string upper = ToUpper(name);
        for (int number : numbers) {
            // The first device that carries a port's tag wins; later devices with the same tag do
            // not replace it.
            if (names.count(number) == 0 &&
                upper.find("(COM" + std::to_string(number) + ")") != std::string::npos) {
                names[number] = name;
            }
        }
    }
    sources.CloseDeviceSet();
    return names;
}

}  // namespace

std::vector<PortListing> ListPorts(RunMode mode, const std::shared_ptr<PortSources>& sources) {
    PortList list(mode, sources);
    list.Scan();
    std::vector<int> numbers;
    for (int i = 0; i < list.Count(); ++i) {
        if (!list.Label(i).empty()) numbers.push_back(list.Entry(i).number);
    }
    std::map<int, std::string> names = FriendlyNames(*sources, numbers);
    std::vector<PortListing> listing;
    for (int i = 0; i < list.Count(); ++i) {
        std::string label = list.Label(i);
        if (label.empty()) continue;
        const PortEntry entry = list.Entry(i);
        // operator[] yields an empty name for a number no device carried.
        listing.push_back(PortListing{label, entry.device, names[entry.number]});
    }
    return listing;
}

}  // namespace tav
