// Port sources on Windows: the registry under HKEY_LOCAL_MACHINE, read-only,
// with the scan's fixed 256-byte name and data buffers; the present devices of
// all classes with their friendly names; the platform family.
//
// Under Wine the serial device list holds the ports the prefix defines
// (HKLM\Software\Wine\Ports, and the /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*
// devices that exist), but no device node carries a friendly name for them.
// There, and only there, the device tree gains one branch "WINE_SERIAL" whose
// values name each port of the serial device list as the Linux build names
// it: the first line of the text "<device>.name" beside a defined port's
// device, else "Communications Port", with the "(COMn)" tag. The same names
// are added to the present devices, so a cable named in such a text is
// recognised as on Linux. On Windows nothing is added.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ports/adapter_info.h"
#include "ports/port_list.h"
#include "ports/port_sources.h"

namespace tav {

namespace {

constexpr const char* kWineBranch = "WINE_SERIAL";
constexpr const char* kWinePortsKey = "Software\\Wine\\Ports";
constexpr std::size_t kMaxWineDeviceName = 240;

bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

SourceResult FromError(LONG rc) {
    switch (rc) {
        case ERROR_SUCCESS:
            return SourceResult::Success;
        case ERROR_MORE_DATA:
            return SourceResult::MoreData;
        case ERROR_NO_MORE_ITEMS:
            return SourceResult::NoMoreItems;
        default:
            return SourceResult::Failed;
    }
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
               return up(x) == up(y);
           });
}

// The text of registry string data up to its first zero byte.
std::string TextOf(const BYTE* data, DWORD size) {
    const BYTE* end = std::find(data, data + size, BYTE(0));
    return std::string(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(end));
}

// The values of a key that hold text, as name and text, read with 256-byte
// buffers (longer ones are passed over).
std::vector<std::pair<std::string, std::string>> ReadStringValues(HKEY root, const char* path) {
    std::vector<std::pair<std::string, std::string>> values;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD nameSize = sizeof name;
        BYTE data[256];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        const LONG rc = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) break;
        if (type == REG_SZ) values.emplace_back(std::string(name, nameSize), TextOf(data, dataSize));
    }
    RegCloseKey(key);
    return values;
}

// The first line of a Unix text file, read through Wine's Unix namespace;
// empty when there is none.
std::string FirstLineOfUnixFile(const std::string& unixPath) {
    const std::string path = "\\\\?\\unix" + unixPath;
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    char buffer[512];
    DWORD got = 0;
    const BOOL ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr);
    CloseHandle(file);
    if (!ok) return {};
    std::string text(buffer, got);
    text = text.substr(0, text.find_first_of("\r\n"));
    text = text.substr(0, text.find('\0'));
    if (text.size() > kMaxWineDeviceName) text.resize(kMaxWineDeviceName);
    return text;
}

// The friendly names Wine does not give: one per COM port of the serial
// device list.
std::vector<std::string> WinePortNames() {
    std::vector<std::string> names;
    const auto defined = ReadStringValues(HKEY_LOCAL_MACHINE, kWinePortsKey);
    for (const auto& [valueName, port] : ReadStringValues(HKEY_LOCAL_MACHINE, PortList::kSerialCommKey)) {
        std::string base;
        for (const auto& [name, device] : defined) {
            if (EqualsNoCase(name, port) && !device.empty() && device[0] == '/') {
                base = FirstLineOfUnixFile(device + ".name");
                break;
            }
        }
        if (base.empty()) base = "Communications Port";
        names.push_back(base + " (" + port + ")");
    }
    return names;
}

// A handle value no registry key has: the Wine branch of the device tree.
const KeyHandle kWineBranchHandle = ~KeyHandle(0) - 1;

class Win32PortSources final : public PortSources {
  public:
    Win32PortSources() : m_wine(RunningUnderWine()) {}

    ~Win32PortSources() override {
        if (m_deviceSet != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(m_deviceSet);
    }

    SourceResult OpenKey(const std::string& path, KeyHandle* key) override {
        if (m_wine && IsWineBranch(path)) {
            m_wineNames = WinePortNames();
            *key = kWineBranchHandle;
            return SourceResult::Success;
        }
        HKEY handle = nullptr;
        const LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &handle);
        if (rc != ERROR_SUCCESS) return SourceResult::Failed;
        *key = reinterpret_cast<KeyHandle>(handle);
        if (m_wine && IsEnumRoot(path)) m_enumRoots.push_back(*key);
        return SourceResult::Success;
    }

    SourceResult EnumValue(KeyHandle key, std::uint32_t index, RegistryValue* value) override {
        if (key == kWineBranchHandle) {
            if (index >= m_wineNames.size()) return SourceResult::NoMoreItems;
            value->name = "FriendlyName" + std::to_string(index);
            value->isString = true;
            const std::string& text = m_wineNames[index];
            value->data.assign(text.begin(), text.end());
            value->data.push_back(0);
            return SourceResult::Success;
        }
        char name[kNameBufferSize];
        DWORD nameSize = sizeof name;
        BYTE data[kDataBufferSize];
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        const LONG rc = RegEnumValueA(reinterpret_cast<HKEY>(key), index, name, &nameSize, nullptr, &type,
                                      data, &dataSize);
        if (rc != ERROR_SUCCESS) return FromError(rc);
        value->name.assign(name, nameSize);
        value->isString = type == REG_SZ;
        value->data.assign(data, data + dataSize);
        return SourceResult::Success;
    }

    SourceResult EnumSubKey(KeyHandle key, std::uint32_t index, std::string* name) override {
        if (key == kWineBranchHandle) return SourceResult::NoMoreItems;
        char buffer[kNameBufferSize];
        DWORD size = sizeof buffer;
        char keyClass[kNameBufferSize];
        DWORD classSize = sizeof keyClass;
        FILETIME written;
        const LONG rc = RegEnumKeyExA(reinterpret_cast<HKEY>(key), index, buffer, &size, nullptr, keyClass,
                                      &classSize, &written);
        if (rc == ERROR_NO_MORE_ITEMS && IsTrackedRoot(key) && index == RealSubKeyCount(key)) {
            *name = kWineBranch;
            return SourceResult::Success;
        }
        if (rc != ERROR_SUCCESS) return FromError(rc);
        name->assign(buffer, size);
        return SourceResult::Success;
    }

    void CloseKey(KeyHandle key) override {
        if (key == kWineBranchHandle) return;
        m_enumRoots.erase(std::remove(m_enumRoots.begin(), m_enumRoots.end(), key), m_enumRoots.end());
        RegCloseKey(reinterpret_cast<HKEY>(key));
    }

    bool OpenDeviceSet() override {
        if (m_deviceSet != INVALID_HANDLE_VALUE) CloseDeviceSet();
        m_deviceSet = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
        if (m_deviceSet == INVALID_HANDLE_VALUE) return false;
        m_deviceEnd = -1;
        if (m_wine) m_wineNames = WinePortNames();
        return true;
    }

    DeviceResult EnumDevice(std::uint32_t index, std::string* friendlyName) override {
        if (m_deviceSet == INVALID_HANDLE_VALUE) return DeviceResult::End;
        if (m_wine && m_deviceEnd >= 0 && index >= std::uint32_t(m_deviceEnd))
            return WineDevice(index, friendlyName);
        SP_DEVINFO_DATA device;
        device.cbSize = sizeof device;
        if (!SetupDiEnumDeviceInfo(m_deviceSet, index, &device)) {
            if (!m_wine) return DeviceResult::End;
            m_deviceEnd = static_cast<long>(index);
            return WineDevice(index, friendlyName);
        }
        DWORD type = 0;
        DWORD size = 0;
        SetupDiGetDeviceRegistryPropertyA(m_deviceSet, &device, SPDRP_FRIENDLYNAME, &type, nullptr, 0, &size);
        if (size == 0) return DeviceResult::NoFriendlyName;
        std::vector<BYTE> buffer(size);
        if (!SetupDiGetDeviceRegistryPropertyA(m_deviceSet, &device, SPDRP_FRIENDLYNAME, &type, buffer.data(),
                                               size, nullptr)) {
            return DeviceResult::NoFriendlyName;
        }
        *friendlyName = TextOf(buffer.data(), size);
        return DeviceResult::Named;
    }

    void CloseDeviceSet() override {
        if (m_deviceSet == INVALID_HANDLE_VALUE) return;
        SetupDiDestroyDeviceInfoList(m_deviceSet);
        m_deviceSet = INVALID_HANDLE_VALUE;
    }

    PlatformFamily GetPlatformFamily() override {
        OSVERSIONINFOA info;
        ZeroMemory(&info, sizeof info);
        info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const BOOL ok = GetVersionExA(&info);
#pragma GCC diagnostic pop
        if (!ok) return PlatformFamily::Failed;
        switch (info.dwPlatformId) {
            case VER_PLATFORM_WIN32_NT:
                return PlatformFamily::NT;
            case VER_PLATFORM_WIN32_WINDOWS:
                return PlatformFamily::Win9x;
            default:
                return PlatformFamily::Other;
        }
    }

    // "\\.\COMn" when the system knows the device name COMn.
    std::string DevicePath(int number) override {
        if (number < PortList::kMinPortNumber || number > PortList::kMaxPortNumber) return {};
        char name[16];
        std::snprintf(name, sizeof name, "COM%d", number);
        char target[1024];
        if (QueryDosDeviceA(name, target, sizeof target) == 0) return {};
        return std::string("\\\\.\\") + name;
    }

    // "COMn" or "\\.\COMn" (letter case ignored) of a present port gives n.
    int PortNumberOfDevice(const std::string& path) override {
        std::string name = path;
        if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
        if (name.size() < 4 || name.size() > 6 || !EqualsNoCase(name.substr(0, 3), "COM")) return 0;
        if (name[3] == '0') return 0;
        int number = 0;
        for (std::size_t i = 3; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return 0;
            number = number * 10 + (name[i] - '0');
        }
        return DevicePath(number).empty() ? 0 : number;
    }

  private:
    static bool IsEnumRoot(const std::string& path) {
        return EqualsNoCase(path, PortList::kEnumRootNt) || EqualsNoCase(path, PortList::kEnumRoot9x);
    }

    static bool IsWineBranch(const std::string& path) {
        const std::size_t cut = path.rfind('\\');
        if (cut == std::string::npos) return false;
        return IsEnumRoot(path.substr(0, cut)) && EqualsNoCase(path.substr(cut + 1), kWineBranch);
    }

    bool IsTrackedRoot(KeyHandle key) const {
        return std::find(m_enumRoots.begin(), m_enumRoots.end(), key) != m_enumRoots.end();
    }

    static DWORD RealSubKeyCount(KeyHandle key) {
        DWORD count = 0;
        if (RegQueryInfoKeyA(reinterpret_cast<HKEY>(key), nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return ~DWORD(0);
        }
        return count;
    }

    DeviceResult WineDevice(std::uint32_t index, std::string* friendlyName) const {
        const std::size_t i = index - std::uint32_t(m_deviceEnd);
        if (i >= m_wineNames.size()) return DeviceResult::End;
        *friendlyName = m_wineNames[i];
        return DeviceResult::Named;
    }

    const bool m_wine;
    std::vector<KeyHandle> m_enumRoots;  // open device tree roots (Wine only)
    std::vector<std::string> m_wineNames;
    HDEVINFO m_deviceSet = INVALID_HANDLE_VALUE;
    long m_deviceEnd = -1;  // index of the first device past the real set (Wine only)
};

}  // namespace

std::shared_ptr<PortSources> MakeSystemPortSources() {
    return std::make_shared<Win32PortSources>();
}

AdapterInfo ReadPortAdapter(PortSources& sources, int portNumber, const std::string&) {
    return ReadAdapterFromRegistry(sources, portNumber);
}

}  // namespace tav
