/*
 * Holds a registry in memory as a tree of named keys, each with its values in insertion order and
 * its subkeys, reached by backslash paths whose parts match without regard to ASCII case. The
 * building calls go through Find with create set, so they make missing keys on the way. OpenKey
 * only finds a key and hands out a fresh handle mapped to it in m_open; EnumValue and EnumSubKey
 * look keys up by that handle until CloseKey erases it. Present devices are read by index only
 * while the device set is open, and device paths map port numbers to device strings in both
 * directions.
 */
#include "ports/memory_port_sources.h"

#include <algorithm>

namespace tav {

// Subkeys are held by unique_ptr, so the Key pointers in m_open stay valid when a sibling is
// added. A key marked unreadable fails only its own OpenKey: Find still walks through it to its
// subkeys.
struct MemoryPortSources::Key {
    std::string name;
    bool readable = true;
    std::vector<RegistryValue> values;
    std::vector<std::unique_ptr<Key>> subKeys;
};

namespace {

bool SameKeyName(const std::string& a, const std::string& b) {
    // Only ASCII letters are folded, so "Enum" matches "ENUM".
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return upper(x) == upper(y); });
}

std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty parts are dropped, so "A\\\\B\\" gives {"A","B"}, and an empty path gives no parts,
    // which makes Find return the root.
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

MemoryPortSources::MemoryPortSources() : m_root(std::make_unique<Key>()) {}
MemoryPortSources::~MemoryPortSources() = default;

MemoryPortSources::Key* MemoryPortSources::Find(const std::string& path, bool create) {
    Key* key = m_root.get();
    for (const std::string& part : SplitPath(path)) {
        // Each level is searched linearly, and the first subkey whose name matches wins.
        auto it = std::find_if(key->subKeys.begin(), key->subKeys.end(),
                               [&](const std::unique_ptr<Key>& k) { return SameKeyName(k->name, part); });
        if (it != key->subKeys.end()) {
            key = it->get();
            continue;
        }
        // Without create, a missing part ends the search with null, which OpenKey reports as
        // Failed.
        if (!create) return nullptr;
        // A created key keeps the spelling the caller gave, and so does every key made below it.
        key->subKeys.push_back(std::make_unique<Key>());
        key->subKeys.back()->name = part;
        key = key->subKeys.back().get();
    }
    return key;
}

void MemoryPortSources::AddKey(const std::string& path) {
    Find(path, true);
}

void MemoryPortSources::AddValue(const std::string& keyPath, RegistryValue value) {
    // A duplicate value name is kept as a second value, and EnumValue returns both in insertion
    // order.
    Find(keyPath, true)->values.push_back(std::move(value));
}

void MemoryPortSources::AddString(const std::string& keyPath, const std::string& name,
                                  const std::string& text) {
    RegistryValue value;
    value.name = name;
    value.isString = true;
    value.data.assign(text.begin(), text.end());
    // The data is one byte longer than the text, so "COM3" is stored as 5 bytes.
    value.data.push_back(0);
    AddValue(keyPath, std::move(value));
}

void MemoryPortSources::AddDword(const std::string& keyPath, const std::string& name, std::uint32_t number) {
    RegistryValue value;
    value.name = name;
    // For example, 0x12345678 is stored as the bytes 78 56 34 12.
    value.data = {std::uint8_t(number), std::uint8_t(number >> 8), std::uint8_t(number >> 16),
                  std::uint8_t(number >> 24)};
    AddValue(keyPath, std::move(value));
}

void MemoryPortSources::SetUnreadable(const std::string& keyPath) {
    // This also creates the key when it is missing.
    Find(keyPath, true)->readable = false;
}

void MemoryPortSources::AddDevice(std::optional<std::string> friendlyName) {
    m_devices.push_back(std::move(friendlyName));
}

void MemoryPortSources::SetDevicePath(int number, const std::string& path) {
    // A later call for the same number replaces the path.
    m_devicePaths[number] = path;
}

SourceResult MemoryPortSources::OpenKey(const std::string& path, KeyHandle* key) {
    Key* found = Find(path, false);
    if (found == nullptr || !found->readable) return SourceResult::Failed;
    *key = m_nextHandle++;
    m_open[*key] = found;
    return SourceResult::Success;
}

SourceResult MemoryPortSources::EnumValue(KeyHandle key, std::uint32_t index, RegistryValue* value) {
    auto it = m_open.find(key);
    if (it == m_open.end()) return SourceResult::Failed;
    // An index past the end gives NoMoreItems, which the scans take as the normal end.
    if (index >= it->second->values.size()) return SourceResult::NoMoreItems;
    *value = it->second->values[index];
    return SourceResult::Success;
}

SourceResult MemoryPortSources::EnumSubKey(KeyHandle key, std::uint32_t index, std::string* name) {
    auto it = m_open.find(key);
    if (it == m_open.end()) return SourceResult::Failed;
    if (index >= it->second->subKeys.size()) return SourceResult::NoMoreItems;
    *name = it->second->subKeys[index]->name;
    return SourceResult::Success;
}

void MemoryPortSources::CloseKey(KeyHandle key) {
    m_open.erase(key);
}

bool MemoryPortSources::OpenDeviceSet() {
    if (!m_deviceSetAvailable) return false;
    m_deviceSetOpen = true;
    return true;
}

DeviceResult MemoryPortSources::EnumDevice(std::uint32_t index, std::string* friendlyName) {
    // A set that is not open and an index past the end both give End, so enumeration after
    // CloseDeviceSet ends at once.
    if (!m_deviceSetOpen || index >= m_devices.size()) return DeviceResult::End;
    const std::optional<std::string>& name = m_devices[index];
    // A device without a friendly name is reported as such, and the caller moves on to the next
    // index.
    if (!name) return DeviceResult::NoFriendlyName;
    *friendlyName = *name;
    return DeviceResult::Named;
}

void MemoryPortSources::CloseDeviceSet() {
    m_deviceSetOpen = false;
}

std::string MemoryPortSources::DevicePath(int number) {
    auto it = m_devicePaths.find(number);
    return it == m_devicePaths.end() ? std::string() : it->second;
}

int MemoryPortSources::PortNumberOfDevice(const std::string& path) {
    // The map is walked in ascending order, so the smallest number with this path is returned.
    for (const auto& [number, device] : m_devicePaths) {
        if (device == path) return number;
    }
    return 0;
}

}  // namespace tav
