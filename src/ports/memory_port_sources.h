#pragma once
// Port sources held in memory: a small registry tree, a list of present
// devices and a platform family. The Linux source fills one from what it
// finds on the machine; tests build one case by case, including the
// platform's failures (unreadable keys, no device set, failed version query).
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/port_sources.h"

namespace tav {

class MemoryPortSources : public PortSources {
  public:
    MemoryPortSources();
    ~MemoryPortSources() override;

    // --- building ---
    // Creates the key and every missing key above it (names are matched
    // without regard to letter case, as the registry does).
    void AddKey(const std::string& path);
    void AddValue(const std::string& keyPath, RegistryValue value);
    // A text value (REG_SZ): the text and its terminating zero byte.
    void AddString(const std::string& keyPath, const std::string& name, const std::string& text);
    // A number value (REG_DWORD): four bytes, least significant first.
    void AddDword(const std::string& keyPath, const std::string& name, std::uint32_t number);
    // An unreadable key: OpenKey fails with Failed (no access).
    void SetUnreadable(const std::string& keyPath);
    // A present device; std::nullopt for one without a friendly name.
    void AddDevice(std::optional<std::string> friendlyName);
    void SetDeviceSetAvailable(bool available) { m_deviceSetAvailable = available; }
    void SetPlatformFamily(PlatformFamily family) { m_family = family; }
    void SetDevicePath(int number, const std::string& path);

    // Keys opened and not yet closed; 0 after every balanced scan.
    int OpenKeyCount() const { return static_cast<int>(m_open.size()); }
    bool DeviceSetOpen() const { return m_deviceSetOpen; }

    // --- PortSources ---
    SourceResult OpenKey(const std::string& path, KeyHandle* key) override;
    SourceResult EnumValue(KeyHandle key, std::uint32_t index, RegistryValue* value) override;
    SourceResult EnumSubKey(KeyHandle key, std::uint32_t index, std::string* name) override;
    void CloseKey(KeyHandle key) override;
    bool OpenDeviceSet() override;
    DeviceResult EnumDevice(std::uint32_t index, std::string* friendlyName) override;
    void CloseDeviceSet() override;
    PlatformFamily GetPlatformFamily() override { return m_family; }
    std::string DevicePath(int number) override;
    int PortNumberOfDevice(const std::string& path) override;

  private:
    struct Key;
    Key* Find(const std::string& path, bool create);

    std::unique_ptr<Key> m_root;
    std::map<KeyHandle, Key*> m_open;
    KeyHandle m_nextHandle = 1;
    std::vector<std::optional<std::string>> m_devices;
    bool m_deviceSetAvailable = true;
    bool m_deviceSetOpen = false;
    PlatformFamily m_family = PlatformFamily::NT;
    std::map<int, std::string> m_devicePaths;
};

}  // namespace tav
