#include "ports/port_list.h"

#include <algorithm>
#include <cstdlib>

namespace tav {
namespace {

// Subkeys of the device tree that the walk never enters, at any depth.
constexpr std::array<std::string_view, 16> kSkippedSubKeys = {
    "ACPI_HAL", "DISPLAY", "FDC", "HDAUDIO", "HID",     "HTREE", "IDE",     "ISAPNP",
    "LPTENUM",  "PCIIDE",  "PCI", "Root",    "STORAGE", "SW",    "USBSTOR", "NULL",
};

// Cable names looked for in a present device's friendly name, upper case.
constexpr std::string_view kCableLc40Special = "LC-40/SPECIAL";
constexpr std::string_view kCableLc40 = "LC-40";
constexpr std::string_view kCableLc60 = "LC-60";

char UpperAscii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ToUpper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), UpperAscii);
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return UpperAscii(x) == UpperAscii(y); });
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (EqualsNoCase(text.substr(i, part.size()), part)) return true;
    }
    return false;
}

// Data read as text: up to its first zero byte, or all of it.
std::string TextOf(const std::vector<unsigned char>& data) {
    auto zero = std::find(data.begin(), data.end(), 0);
    return std::string(data.begin(), zero);
}

std::string TextOf(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

// A name fits the buffer with its terminating zero; data fits when it is no
// longer than the buffer.
bool NameFits(const std::string& name) {
    return name.size() + 1 <= PortSources::kNameBufferSize;
}
bool DataFits(const std::vector<unsigned char>& data) {
    return data.size() <= PortSources::kDataBufferSize;
}

// One value enumeration call with the scan's 256-byte name and data buffers.
SourceResult EnumValueIntoBuffers(PortSources& sources, KeyHandle key, std::uint32_t index,
                                  RegistryValue* value) {
    SourceResult result = sources.EnumValue(key, index, value);
    if (result == SourceResult::Success && (!NameFits(value->name) || !DataFits(value->data))) {
        return SourceResult::MoreData;
    }
    return result;
}

// One subkey enumeration call with the scan's 256-character name buffer.
SourceResult EnumSubKeyIntoBuffer(PortSources& sources, KeyHandle key, std::uint32_t index,
                                  std::string* name) {
    SourceResult result = sources.EnumSubKey(key, index, name);
    if (result == SourceResult::Success && !NameFits(*name)) return SourceResult::MoreData;
    return result;
}

bool IsSkippedSubKey(std::string_view name) {
    return std::any_of(kSkippedSubKeys.begin(), kSkippedSubKeys.end(),
                       [&](std::string_view skip) { return EqualsNoCase(name, skip); });
}

bool InPortRange(long number) {
    return number >= PortList::kMinPortNumber && number <= PortList::kMaxPortNumber;
}

// A serial device text: "COM" and one base-10 number that reaches the end
// of the text, 1..256. Returns 0 when the text is not such a port.
int ParseSerialDeviceText(const std::string& text) {
    std::string upper = ToUpper(text);
    std::size_t com = upper.find("COM");
    if (com == std::string::npos) return 0;
    const char* rest = upper.c_str() + com + 3;
    char* end = nullptr;
    long number = std::strtol(rest, &end, 10);
    if (*end != '\0' || !InPortRange(number)) return 0;
    return static_cast<int>(number);
}

// The port tag in a present device's friendly name: the first "(COM", a
// base-10 number, then at once ")". Returns 0 when there is no such tag.
int ParseDeviceNameTag(const std::string& upperName) {
    std::size_t open = upperName.find("(COM");
    if (open == std::string::npos) return 0;
    const char* digits = upperName.c_str() + open + 4;
    char* end = nullptr;
    long number = std::strtol(digits, &end, 10);
    if (*end != ')' || !InPortRange(number)) return 0;
    return static_cast<int>(number);
}

std::string PortTag(int number) {
    return "(COM" + std::to_string(number) + ")";
}

}  // namespace

const char* CableTag(int cableType) {
    switch (cableType) {
        case SerialPort:
            return "";
        case LC40:
            return " (LC-40)";
        case LC40S:
            return " (LC-40/S)";
        case LC60:
            return " (LC-60)";
        default:
            return "";
    }
}

const char* CableTypeName(int cableType) {
    switch (cableType) {
        case Unidentified:
            return "Unidentified";
        case SerialPort:
            return "SerialPort";
        case LC40:
            return "LC40";
        case LC40S:
            return "LC40S";
        case LC60:
            return "LC60";
        default:
            return "?";
    }
}

PortList::PortList(RunMode runMode, std::shared_ptr<PortSources> sources)
    : m_runMode(runMode), m_sources(std::move(sources)) {}

PortEntry PortList::Entry(int i) const {
    if (i < 0 || i >= static_cast<int>(m_entries.size())) return PortEntry{};
    return m_entries[static_cast<std::size_t>(i)];
}

std::span<const PortEntry> PortList::Entries() const {
    return std::span<const PortEntry>(m_entries.data(), static_cast<std::size_t>(m_count));
}

int PortList::Scan() {
    // A new zero-filled table.
    m_entries.assign(kMaxEntries, PortEntry{});
    m_count = 0;
    m_accepted = 0;

    // 2.-3. The serial device list.
    std::vector<std::string> names = ReadSerialCommNames();
    if (names.empty()) return 0;

    // Accept "COM" + 1..256; further devices beyond the table are ignored.
    for (const std::string& text : names) {
        if (m_accepted == kMaxEntries) break;
        int number = ParseSerialDeviceText(text);
        if (number == 0) continue;
        m_entries[static_cast<std::size_t>(m_accepted++)] = PortEntry{number, Unidentified};
    }

    // The device tree root of the platform family.
    const char* root = nullptr;
    switch (m_sources->GetPlatformFamily()) {
        case PlatformFamily::NT:
            root = kEnumRootNt;
            break;
        case PlatformFamily::Win9x:
            root = kEnumRoot9x;
            break;
        default:
            break;
    }
    if (root == nullptr) {
        m_entries.assign(kMaxEntries, PortEntry{});
        m_accepted = 0;
        return 0;
    }

    // 6.-7. Friendly names in the device tree.
    WalkEnumTree(root);
    m_count = m_accepted;

    // Cables named by the present devices.
    ClassifyPresentDevices();

    // The device behind each port, from the same look at the machine as the
    // names above.
    for (int i = 0; i < m_count; ++i) {
        PortEntry& entry = m_entries[static_cast<std::size_t>(i)];
        entry.device = m_sources->DevicePath(entry.number);
    }

    // 9.-10. Unidentified entries go to the end.
    for (int i = 0; i < m_count; ++i) {
        if (m_entries[static_cast<std::size_t>(i)].cableType == Unidentified) {
            m_entries[static_cast<std::size_t>(i)].number = kUnidentifiedNumber;
        }
    }
    std::stable_sort(m_entries.begin(), m_entries.begin() + m_count,
                     [](const PortEntry& a, const PortEntry& b) { return a.number < b.number; });

    return m_count;
}

std::vector<std::string> PortList::ReadSerialCommNames() {
    std::vector<std::string> names;
    KeyHandle key = 0;
    if (m_sources->OpenKey(kSerialCommKey, &key) != SourceResult::Success) return names;
    for (std::uint32_t index = 0;; ++index) {
        RegistryValue value;
        if (EnumValueIntoBuffers(*m_sources, key, index, &value) != SourceResult::Success) break;
        if (value.isString) names.push_back(TextOf(value.data));
    }
    m_sources->CloseKey(key);
    return names;
}

void PortList::WalkEnumTree(const std::string& key) {
    // A key that cannot be opened is passed over.
    KeyHandle handle = 0;
    if (m_sources->OpenKey(key, &handle) != SourceResult::Success) return;

    // Friendly names: the first entry whose tag occurs becomes a serial port.
    SourceResult result = SourceResult::Success;
    for (std::uint32_t index = 0;; ++index) {
        RegistryValue value;
        result = EnumValueIntoBuffers(*m_sources, handle, index, &value);
        if (result != SourceResult::Success) break;
        if (!ContainsNoCase(value.name, "FriendlyName")) continue;
        std::string text = ToUpper(TextOf(value.data));
        for (int i = 0; i < m_accepted; ++i) {
            PortEntry& entry = m_entries[static_cast<std::size_t>(i)];
            if (text.find(PortTag(entry.number)) != std::string::npos) {
                entry.cableType = SerialPort;
                break;
            }
        }
    }

    // A value that did not fit (or any failure but the end) ends this key.
    if (result != SourceResult::NoMoreItems) {
        m_sources->CloseKey(handle);
        return;
    }

    // Subkeys, except the skipped ones and those whose path does not fit.
    for (std::uint32_t index = 0;; ++index) {
        std::string name;
        if (EnumSubKeyIntoBuffer(*m_sources, handle, index, &name) != SourceResult::Success) break;
        if (IsSkippedSubKey(name)) continue;
        std::string path = key + "\\" + name;
        if (path.size() + 1 > kKeyPathBufferSize) continue;
        WalkEnumTree(path);
    }

    m_sources->CloseKey(handle);
}

void PortList::ClassifyPresentDevices() {
    // Without the set of present devices no cable is named.
    if (!m_sources->OpenDeviceSet()) return;

    // A present device whose friendly name carries a listed port's "(COMn)" tag
    // names that port's cable.
    for (std::uint32_t index = 0;; ++index) {
        std::string friendlyName;
        DeviceResult result = m_sources->EnumDevice(index, &friendlyName);
        if (result == DeviceResult::End) break;
        if (result != DeviceResult::Named) continue;

        std::string name = ToUpper(TextOf(friendlyName));
        int number = ParseDeviceNameTag(name);
        if (number == 0) continue;

        PortEntry* entry = nullptr;
        for (int i = 0; i < m_count; ++i) {
            if (m_entries[static_cast<std::size_t>(i)].number == number) {
                entry = &m_entries[static_cast<std::size_t>(i)];
                break;
            }
        }
        if (entry == nullptr) continue;

        if (name.find(kCableLc40Special) != std::string::npos) {
            entry->cableType = (m_runMode == Manufacturing) ? LC40S : LC40;
        } else if (name.find(kCableLc40) != std::string::npos) {
            entry->cableType = LC40;
        } else if (name.find(kCableLc60) != std::string::npos) {
            entry->cableType = LC60;
        }
    }

    m_sources->CloseDeviceSet();
}

std::string PortList::Label(int i) const {
    if (i < 0 || i >= m_count) return std::string();
    const PortEntry& entry = m_entries[static_cast<std::size_t>(i)];
    if (entry.cableType < SerialPort || entry.cableType > LC60) return std::string();
    return "COM" + std::to_string(entry.number) + CableTag(entry.cableType);
}

}  // namespace tav
