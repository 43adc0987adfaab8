#include "ports/port_sources_linux.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "ports/port_list.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPlainPortName = "Communications Port";
constexpr std::array<const char*, 3> kDeviceSeries = {"ttyS", "ttyUSB", "ttyACM"};
// A series is read no further than this, whatever the folder holds.
constexpr int kMaxSeriesLength = 4096;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string HomeFolder() {
    std::string home = Environment("HOME");
    if (!home.empty()) return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return std::string();
}

// "com1" ... "com256" (no leading zero); 0 for any other name.
int LinkNumber(const std::string& name) {
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "com") != 0 || name[3] == '0') return 0;
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        number = number * 10 + (name[i] - '0');
    }
    return number >= PortList::kMinPortNumber && number <= PortList::kMaxPortNumber ? number : 0;
}

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    std::size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return std::string();
    std::size_t end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

// The first line of a small text file, without surrounding blanks; empty when
// the file cannot be read.
std::string FirstLine(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::string();
    std::string line;
    std::getline(in, line);
    line = line.substr(0, line.find('\0'));
    return Trim(line);
}

std::string ClipName(std::string name) {
    if (name.size() > kMaxDeviceNameLength) name.resize(kMaxDeviceNameLength);
    return Trim(name);
}

bool IsUnder(const fs::path& path, const fs::path& root) {
    auto [rootEnd, pathIt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end();
}

struct UsbStrings {
    bool found = false;  // the tty sits on a USB device
    std::string ids;     // "VID_xxxx&PID_xxxx"
    std::string name;    // manufacturer, product, interface; empty when none is given
};

// Walks up from /sys/class/tty/NAME/device to the folder that holds idVendor.
UsbStrings ReadUsbStrings(const fs::path& sysDir, const std::string& ttyName) {
    UsbStrings usb;
    std::error_code ec;
    fs::path sysRoot = fs::canonical(sysDir, ec);
    if (ec) return usb;
    fs::path dir = fs::canonical(sysDir / "class" / "tty" / ttyName / "device", ec);
    if (ec) return usb;
    std::string interfaceText;
    for (int depth = 0; depth < 32 && dir != sysRoot && IsUnder(dir, sysRoot); ++depth, dir = dir.parent_path()) {
        if (interfaceText.empty() && fs::is_regular_file(dir / "interface", ec)) {
            interfaceText = FirstLine(dir / "interface");
        }
        if (!fs::exists(dir / "idVendor", ec)) continue;
        usb.found = true;
        usb.ids = "VID_" + FirstLine(dir / "idVendor") + "&PID_" + FirstLine(dir / "idProduct");
        std::vector<std::string> parts;
        for (std::string part : {FirstLine(dir / "manufacturer"), FirstLine(dir / "product"), interfaceText}) {
            if (!part.empty() && std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
        }
        for (const std::string& part : parts) usb.name += (usb.name.empty() ? "" : " ") + part;
        usb.name = ClipName(usb.name);
        break;
    }
    return usb;
}

// Bus, instance and tagged friendly name of a numbered port.
void NamePort(const LinuxPortRoots& roots, const fs::path& linkDir, LinuxPort* port) {
    std::string ttyName = fs::path(port->device).filename().string();
    UsbStrings usb = ReadUsbStrings(roots.sysDir, ttyName);
    std::string name;
    if (usb.found) {
        port->bus = "USB";
        port->instance = usb.ids + "\\" + ttyName;
        name = usb.name;
    } else if (!port->link.empty()) {
        port->bus = "LINK";
        port->instance = "com" + std::to_string(port->number);
    } else {
        port->bus = "SERIAL";
        port->instance = ttyName;
    }
    if (name.empty() && !port->link.empty()) {
        name = ClipName(FirstLine(linkDir / ("com" + std::to_string(port->number) + ".name")));
    }
    if (name.empty()) name = kPlainPortName;
    port->friendlyName = name + " (COM" + std::to_string(port->number) + ")";
}

}  // namespace

std::string PortLinkFolder() {
    std::string folder = Environment("TAV_PORTS_DIR");
    if (!folder.empty()) return folder;
    std::string config = Environment("XDG_CONFIG_HOME");
    if (config.empty()) {
        std::string home = HomeFolder();
        if (home.empty()) return std::string();
        config = (fs::path(home) / ".config").string();
    }
    return (fs::path(config) / "tav" / "ports").string();
}

std::vector<LinuxPort> DiscoverLinuxPorts(const LinuxPortRoots& roots) {
    std::vector<LinuxPort> ports;
    std::array<bool, PortList::kMaxPortNumber + 1> used{};
    std::set<std::string> devicesNamed;
    std::error_code ec;

    // 1. The explicit links; a link whose target is gone is no port.
    fs::path linkDir = roots.linkDir.empty() ? fs::path(PortLinkFolder()) : fs::path(roots.linkDir);
    if (!linkDir.empty()) {
        for (fs::directory_iterator it(linkDir, ec), end; !ec && it != end; it.increment(ec)) {
            int number = LinkNumber(it->path().filename().string());
            std::error_code entryError;
            if (number == 0 || !it->is_symlink(entryError)) continue;
            fs::path target = fs::canonical(it->path(), entryError);
            if (entryError || fs::is_directory(target, entryError)) continue;
            LinuxPort port;
            port.number = number;
            port.device = target.string();
            port.link = it->path().string();
            ports.push_back(port);
            used[static_cast<std::size_t>(number)] = true;
            devicesNamed.insert(port.device);
        }
    }
    std::sort(ports.begin(), ports.end(), [](const LinuxPort& a, const LinuxPort& b) { return a.number < b.number; });

    // 2. The device series fill the lowest free numbers.
    int nextFree = 1;
    for (const char* series : kDeviceSeries) {
        for (int i = 0; i < kMaxSeriesLength; ++i) {
            fs::path device = fs::path(roots.devDir) / (series + std::to_string(i));
            std::error_code deviceError;
            if (!fs::exists(device, deviceError)) break;
            fs::path canonical = fs::canonical(device, deviceError);
            if (deviceError || devicesNamed.count(canonical.string()) != 0) continue;
            while (nextFree <= PortList::kMaxPortNumber && used[static_cast<std::size_t>(nextFree)]) ++nextFree;
            if (nextFree > PortList::kMaxPortNumber) break;
            LinuxPort port;
            port.number = nextFree;
            port.device = canonical.string();
            ports.push_back(port);
            used[static_cast<std::size_t>(nextFree)] = true;
            devicesNamed.insert(port.device);
        }
    }
    std::sort(ports.begin(), ports.end(), [](const LinuxPort& a, const LinuxPort& b) { return a.number < b.number; });

    for (LinuxPort& port : ports) NamePort(roots, linkDir, &port);
    return ports;
}

void FillPortSources(const std::vector<LinuxPort>& ports, MemoryPortSources* sources) {
    sources->AddKey(PortList::kSerialCommKey);
    sources->AddKey(PortList::kEnumRootNt);
    int index = 0;
    for (const LinuxPort& port : ports) {
        std::string com = "COM" + std::to_string(port.number);
        sources->AddString(PortList::kSerialCommKey, "\\Device\\Serial" + std::to_string(index++), com);
        std::string key = std::string(PortList::kEnumRootNt) + "\\" + port.bus + "\\" + port.instance;
        sources->AddString(key, "FriendlyName", port.friendlyName);
        sources->AddString(key, "PortName", com);
        sources->AddDevice(port.friendlyName);
        sources->SetDevicePath(port.number, port.device);
    }
    sources->SetPlatformFamily(PlatformFamily::NT);
}

LinuxPortSources::LinuxPortSources(LinuxPortRoots roots)
    : m_roots(std::move(roots)), m_memory(std::make_unique<MemoryPortSources>()) {}

void LinuxPortSources::Refresh() {
    m_ports = DiscoverLinuxPorts(m_roots);
    auto memory = std::make_unique<MemoryPortSources>();
    FillPortSources(m_ports, memory.get());
    m_memory = std::move(memory);
}

void LinuxPortSources::RefreshIfIdle() {
    if (m_memory->OpenKeyCount() == 0 && !m_memory->DeviceSetOpen()) Refresh();
}

SourceResult LinuxPortSources::OpenKey(const std::string& path, KeyHandle* key) {
    if (path == PortList::kSerialCommKey) RefreshIfIdle();
    return m_memory->OpenKey(path, key);
}

SourceResult LinuxPortSources::EnumValue(KeyHandle key, std::uint32_t index, RegistryValue* value) {
    return m_memory->EnumValue(key, index, value);
}

SourceResult LinuxPortSources::EnumSubKey(KeyHandle key, std::uint32_t index, std::string* name) {
    return m_memory->EnumSubKey(key, index, name);
}

void LinuxPortSources::CloseKey(KeyHandle key) { m_memory->CloseKey(key); }
bool LinuxPortSources::OpenDeviceSet() { return m_memory->OpenDeviceSet(); }

DeviceResult LinuxPortSources::EnumDevice(std::uint32_t index, std::string* friendlyName) {
    return m_memory->EnumDevice(index, friendlyName);
}

void LinuxPortSources::CloseDeviceSet() { m_memory->CloseDeviceSet(); }

std::string LinuxPortSources::DevicePath(int number) {
    RefreshIfIdle();
    return m_memory->DevicePath(number);
}

int LinuxPortSources::PortNumberOfDevice(const std::string& path) {
    RefreshIfIdle();
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    return m_memory->PortNumberOfDevice(ec ? path : canonical.string());
}

std::shared_ptr<PortSources> MakeSystemPortSources() { return std::make_shared<LinuxPortSources>(); }

}  // namespace tav
