/*
 * Finds the serial ports of a Linux machine, gives each a COM number, and serves them through the
 * registry-shaped PortSources interface. DiscoverLinuxPorts takes explicit comN links in the link
 * folder first. It then adds ttyS, ttyUSB and ttyACM devices from /dev. A USB device gets back the
 * number remembered for its identity in a file next to the links; the others take the lowest free
 * numbers. FillPortSources writes the result into an in-memory source laid out like the Windows
 * serial device list and device tree. LinuxPortSources rebuilds that memory only while no key or
 * device set is open.
 */
#include "ports/port_sources_linux.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "app/file_bytes.h"
#include "app/file_replace.h"
#include "app/notice.h"
#include "app/sysfs_root.h"
#include "ports/port_list.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Used when neither the USB strings nor a name file give the port a name.
constexpr const char* kPlainPortName = "Communications Port";
// The order here is the listing order of the candidates; series 0 (ttyS) is the one checked with
// IsRealUart.
constexpr std::array<const char*, 3> kDeviceSeries = {"ttyS", "ttyUSB", "ttyACM"};
// The generic placeholder driver of the legacy UART ports, and the drivers of
// the serial core's own port and controller devices between a tty and the
// hardware on newer kernels.
constexpr const char* kPlaceholderDriver = "serial8250";
constexpr std::array<const char*, 2> kSerialCoreDrivers = {"port", "ctrl"};

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// HOME comes first, then the password database entry of the current user; the result is empty when
// neither gives a folder.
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
    // Sizes 4 to 6 admit "com1" to "com999", and the range check then drops anything above 256. A
    // leading zero is refused, so "com07" gives 0. The match is case-sensitive, so "COM1" also
    // gives 0.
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
    // Text made only of blanks trims to empty.
    if (begin == std::string::npos) return std::string();
    std::size_t end = text.find_last_not_of(blanks);
    return text.substr(begin, end - begin + 1);
}

// The first line of a small text file, without surrounding blanks; empty when
// the file cannot be read or is not a plain file (a FIFO put in the place of
// a name file must not stall the scan). At most 4 KiB is read.
std::string FirstLine(const fs::path& file) {
    FileBytes bytes;
    if (!ReadRegularFile(file.string(), 4096, bytes)) return std::string();
    std::string line(bytes.data.get(), bytes.size);
    // The two-character string puts the zero byte in the set of stops; a plain literal would end
    // before it.
    line = line.substr(0, line.find_first_of(std::string("\n\0", 2)));
    return Trim(line);
}

// The remembered ports as read from their file, and whether the file may be
// replaced by a new list.
struct RememberedPortsFile {
    // Identity to COM number, for example "usb:1234:5678:XY:if00" to 5.
    std::map<std::string, int> numbers;
    bool rebuild = false;  // damaged lines were dropped: write the file anew
    bool writable = true;  // false: leave whatever is in its place alone
};

constexpr std::size_t kMaxRememberedPortsBytes = 1024 * 1024;

// Reads the file without waiting and without following a link; what is
// wrong with it is said once, with what was done about it.
RememberedPortsFile ReadRememberedPorts(const fs::path& file) {
    RememberedPortsFile r;
    std::error_code ec;
    // symlink_status looks at the name itself, so a link in the file's place is caught instead of
    // followed.
    const fs::file_status status = fs::symlink_status(file, ec);
    // With no file, there are no numbers and the file may be written, so the first device seen
    // creates it.
    if (status.type() == fs::file_type::not_found) return r;
    const std::string name = "The file of remembered USB ports " + file.string();
    const std::string advice =
        ": it is ignored and left as it is. Remove it; the ports are then remembered anew.";
    if (status.type() == fs::file_type::symlink) {
        r.writable = false;
        Notice(name + " is a symbolic link" + advice);
        return r;
    }
    FileBytes bytes;
    if (status.type() != fs::file_type::regular ||
        !ReadRegularFile(file.string(), kMaxRememberedPortsBytes, bytes)) {
        r.writable = false;
        Notice(name +
               (status.type() == fs::file_type::regular
                    ? " cannot be read"
                    : " is not a regular file (a FIFO, device or folder)") +
               advice);
        return r;
    }
    // An oversized file gives no numbers. rebuild makes the scan write a file of the ports seen
    // now, since writable stays true.
    if (!bytes.complete) {
        r.rebuild = true;
        Notice(name + " is larger than " + std::to_string(kMaxRememberedPortsBytes) +
               " bytes: it is ignored and rebuilt from the ports seen now.");
        return r;
    }
    int damaged = 0;
    r.numbers = ParseRememberedPorts(std::string(bytes.data.get(), bytes.size), &damaged);
    // Only the damaged lines are lost; the good ones still give their numbers.
    if (damaged > 0) {
        r.rebuild = true;
        Notice(name + " has " + std::to_string(damaged) + " damaged line" + (damaged == 1 ? "" : "s") + ": " +
               (damaged == 1 ? "it is" : "they are") + " dropped and the file is rebuilt from the others.");
    }
    return r;
}

std::string ClipName(std::string name) {
    // The name is trimmed after the cut, so a cut that ends on a blank leaves none behind.
    if (name.size() > kMaxDeviceNameLength) name.resize(kMaxDeviceNameLength);
    return Trim(name);
}

bool IsUnder(const fs::path& path, const fs::path& root) {
    // The paths are compared part by part, so "/sys2/x" is not under "/sys" although it starts
    // with the same letters.
    auto [rootEnd, pathIt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end();
}

struct UsbStrings {
    bool found = false;    // the tty sits on a USB device
    std::string ids;       // "VID_xxxx&PID_xxxx"
    std::string name;      // manufacturer, product, interface; empty when none is given
    std::string identity;  // "usb:VVVV:PPPP:SERIAL:ifNN" (the USB path instead of a missing serial number)
};

// Walks up from /sys/class/tty/NAME/device to the folder that holds idVendor.
UsbStrings ReadUsbStrings(const fs::path& sysDir, const std::string& ttyName) {
    UsbStrings usb;
    std::error_code ec;
    // Both paths are made canonical so the walk below can compare them with the root.
    fs::path sysRoot = fs::canonical(sysDir, ec);
    if (ec) return usb;
    fs::path dir = fs::canonical(sysDir / "class" / "tty" / ttyName / "device", ec);
    if (ec) return usb;
    std::string interfaceText;
    std::string interfaceNumber;
    // The walk is bounded to 32 steps and stops at the sysfs root or on leaving it, so a link out
    // of the tree is never followed into other folders.
    for (int depth = 0; depth < 32 && dir != sysRoot && IsUnder(dir, sysRoot);
         ++depth, dir = dir.parent_path()) {
        // The interface text and number come from the lowest folder that has them, which lies
        // below the folder holding idVendor.
        if (interfaceText.empty() && fs::is_regular_file(dir / "interface", ec)) {
            interfaceText = FirstLine(dir / "interface");
        }
        if (interfaceNumber.empty() && fs::is_regular_file(dir / "bInterfaceNumber", ec)) {
            interfaceNumber = FirstLine(dir / "bInterfaceNumber");
        }
        if (!fs::exists(dir / "idVendor", ec)) continue;
        usb.found = true;
        const std::string vendor = FirstLine(dir / "idVendor");
        const std::string product = FirstLine(dir / "idProduct");
        usb.ids = "VID_" + vendor + "&PID_" + product;
        std::string serial = FirstLine(dir / "serial");
        // Without a serial number, the USB folder name stands in, so the identity is tied to where
        // the device is plugged in.
        if (serial.empty()) serial = "path=" + dir.filename().string();
        // For example, vendor 1234, product 5678, serial XY and no interface number give
        // "usb:1234:5678:XY:if00".
        usb.identity = "usb:" + vendor + ":" + product + ":" + serial + ":if" +
                       (interfaceNumber.empty() ? std::string("00") : interfaceNumber);
        std::vector<std::string> parts;
        for (std::string part :
             {FirstLine(dir / "manufacturer"), FirstLine(dir / "product"), interfaceText}) {
            if (!part.empty() && std::find(parts.begin(), parts.end(), part) == parts.end())
                parts.push_back(part);
        }
        for (const std::string& part : parts) usb.name += (usb.name.empty() ? "" : " ") + part;
        usb.name = ClipName(usb.name);
        // Only the nearest folder with idVendor counts.
        break;
    }
    return usb;
}

// Bus, instance and tagged friendly name of a numbered port; usb: what sysfs
// tells of its device.
void NamePort(const UsbStrings& usb, const fs::path& linkDir, LinuxPort* port) {
    std::string ttyName = fs::path(port->device).filename().string();
    std::string name;
    // Bus and instance become the device-tree key in FillPortSources. A USB port's instance
    // includes the tty name, so two interfaces of one device get separate keys.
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
    // The comN.name file in the link folder is read only for a linked port that has no USB name.
    if (name.empty() && !port->link.empty()) {
        name = ClipName(FirstLine(linkDir / ("com" + std::to_string(port->number) + ".name")));
    }
    if (name.empty()) name = kPlainPortName;
    // The " (COMn)" suffix is the tag that the port listing searches device names for.
    port->friendlyName = name + " (COM" + std::to_string(port->number) + ")";
}

// A legacy UART port with hardware behind it: the kernel found a UART type,
// or the port hangs off a device with a driver of its own (a PnP, PCI or
// board UART), not the generic placeholder.
bool IsRealUart(const fs::path& sysDir, const std::string& ttyName) {
    const fs::path classDir = sysDir / "class" / "tty" / ttyName;
    std::string type = FirstLine(classDir / "type");
    // A numeric type other than 0 means the kernel recognised a UART there.
    if (!type.empty() && type.find_first_not_of("0123456789") == std::string::npos && std::stoul(type) != 0) {
        return true;
    }
    std::error_code ec;
    fs::path dir = fs::canonical(classDir / "device", ec);
    if (ec) return false;
    // The walk skips the serial core's "port" and "ctrl" drivers, so the first other driver
    // decides. serial8250 means a placeholder, and a missing driver link means no port.
    for (int depth = 0; depth < 8; ++depth, dir = dir.parent_path()) {
        fs::path driver = fs::read_symlink(dir / "driver", ec);
        if (ec) return false;
        const std::string name = driver.filename().string();
        if (std::find(kSerialCoreDrivers.begin(), kSerialCoreDrivers.end(), name) !=
            kSerialCoreDrivers.end()) {
            continue;
        }
        return name != kPlaceholderDriver;
    }
    return false;
}

// "ttyUSB12" in series "ttyUSB" gives 12; -1 when the name is not of the series.
long SeriesNumber(const std::string& name, const std::string& series) {
    // "ttyS" alone gives -1, and "ttyUSB0" gives -1 for series "ttyS" because its fourth letter
    // differs. At most six digits are read, so stol cannot overflow.
    if (name.size() <= series.size() || name.compare(0, series.size(), series) != 0) return -1;
    const std::string digits = name.substr(series.size());
    if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stol(digits);
}

// A device present in /dev that may become a port, in listing order.
struct Candidate {
    // The series position and the number after it are the sort key of the listing order.
    std::size_t series = 0;
    long index = 0;
    std::string device;                   // canonical path
    std::vector<std::string> identities;  // a USB serial device's, most stable first; empty for others
    UsbStrings usb;                       // read once, for the identities and the name
};

// The /dev/serial/by-id names, by the device they point at.
std::map<std::string, std::string> ByIdNames(const fs::path& devDir) {
    std::map<std::string, std::string> names;
    std::error_code ec;
    // A missing by-id folder gives an empty map, and a link that does not resolve is skipped.
    for (fs::directory_iterator it(devDir / "serial" / "by-id", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code entryError;
        fs::path target = fs::canonical(it->path(), entryError);
        // When two by-id names point at one device, emplace keeps the first one listed.
        if (!entryError) names.emplace(target.string(), "by-id:" + it->path().filename().string());
    }
    return names;
}

std::vector<Candidate> DeviceCandidates(const LinuxPortRoots& roots, const std::set<std::string>& named) {
    std::vector<Candidate> candidates;
    std::error_code ec;
    const std::map<std::string, std::string> byId = ByIdNames(roots.devDir);
    // Devices already given by a link start out as seen, so they do not become candidates again.
    // Two /dev names for one device also count once.
    std::set<std::string> seen = named;
    for (fs::directory_iterator it(roots.devDir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        for (std::size_t series = 0; series < kDeviceSeries.size(); ++series) {
            const long index = SeriesNumber(name, kDeviceSeries[series]);
            if (index < 0) continue;
            std::error_code deviceError;
            fs::path canonical = fs::canonical(it->path(), deviceError);
            if (deviceError || !seen.insert(canonical.string()).second) break;
            // A ttyS name without real hardware is no candidate.
            if (series == 0 && !IsRealUart(roots.sysDir, name)) break;
            Candidate candidate{series,
                                index,
                                canonical.string(),
                                {},
                                ReadUsbStrings(roots.sysDir, canonical.filename().string())};
            // ttyS ports get no identities, so they are never remembered. USB and ACM devices list
            // their by-id name first and the sysfs identity second.
            if (series != 0) {
                if (auto found = byId.find(candidate.device); found != byId.end()) {
                    candidate.identities.push_back(found->second);
                }
                if (candidate.usb.found) candidate.identities.push_back(candidate.usb.identity);
            }
            candidates.push_back(std::move(candidate));
            break;
        }
    }
    // The index compares as a number, so ttyUSB2 comes before ttyUSB10, and every ttyS comes
    // before any ttyUSB.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.series != b.series ? a.series < b.series : a.index < b.index;
    });
    return candidates;
}

}  // namespace

// Finds the tty name of the device, using the path as given when it cannot be resolved. It reads
// latency_timer from the tty's device folder, then walks up toward the sysfs root. On the way it
// takes the nearest driver link and, from the nearest folder with idVendor, the USB strings.
AdapterInfo ReadSysfsAdapter(const std::string& sysDir, const std::string& device) {
    AdapterInfo info;
    std::error_code ec;
    const fs::path sysRoot = fs::canonical(sysDir, ec);
    if (ec) return info;
    fs::path canonical = fs::canonical(device, ec);
    const std::string name = (ec ? fs::path(device) : canonical).filename().string();
    const fs::path link = fs::path(sysDir) / "class" / "tty" / name / "device";
    fs::path dir = fs::canonical(link, ec);
    if (ec) return info;
    if (fs::is_regular_file(dir / "latency_timer", ec)) {
        const std::string text = FirstLine(dir / "latency_timer");
        // At most five digits are accepted, which keeps stoi from overflowing.
        if (!text.empty() && text.size() < 6 && text.find_first_not_of("0123456789") == std::string::npos) {
            info.latencyTimerMs = std::stoi(text);
            info.latencySource = (link / "latency_timer").string();
        }
    }
    for (int depth = 0; depth < 32 && dir != sysRoot && IsUnder(dir, sysRoot);
         ++depth, dir = dir.parent_path()) {
        if (info.driver.empty()) {
            std::error_code linkError;
            const fs::path driver = fs::read_symlink(dir / "driver", linkError);
            if (!linkError) info.driver = driver.filename().string();
        }
        if (!fs::exists(dir / "idVendor", ec)) continue;
        info.found = true;
        info.vendorId = FirstLine(dir / "idVendor");
        info.productId = FirstLine(dir / "idProduct");
        info.manufacturer = FirstLine(dir / "manufacturer");
        info.product = FirstLine(dir / "product");
        info.serialNumber = FirstLine(dir / "serial");
        info.usbPath = dir.string();
        break;
    }
    // The chip family is worked out only when a USB device was found.
    if (info.found) info.chipFamily = ChipFamilyOf(info.vendorId, info.productId, info.driver);
    return info;
}

// The sources and the port number play no part; only the device path is looked up.
AdapterInfo ReadPortAdapter(PortSources&, int, const std::string& device) {
    return ReadSysfsAdapter(SysfsRoot(), device);
}

// Each good line reads "COMn<TAB>identity". CRLF endings, blank lines and lines starting with '#'
// are accepted. "COM07", "COM300", a line without a tab and a line with an empty identity each
// count as damaged. When an identity appears twice, emplace keeps the number from its first line.
std::map<std::string, int> ParseRememberedPorts(const std::string& text, int* damagedLines) {
    std::map<std::string, int> remembered;
    int damaged = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        ++damaged;  // until the line proves good
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab + 1 >= line.size()) continue;
        const std::string name = line.substr(0, tab);
        if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "COM") != 0) continue;
        const std::string digits = name.substr(3);
        // The name has at least four characters, so digits is never empty, and it has at most
        // three digits, so stoi cannot overflow.
        if (digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const int number = std::stoi(digits);
        if (number < PortList::kMinPortNumber || number > PortList::kMaxPortNumber) continue;
        --damaged;
        remembered.emplace(line.substr(tab + 1), number);
    }
    if (damagedLines) *damagedLines = damaged;
    return remembered;
}

std::string FormatRememberedPorts(const std::map<std::string, int>& remembered) {
    std::string text = "# COM numbers of the USB serial devices seen on this machine, by their identity.\n";
    // Lines come out in identity order, in the form ParseRememberedPorts reads back.
    for (const auto& [identity, number] : remembered) {
        text += "COM" + std::to_string(number) + "\t" + identity + "\n";
    }
    return text;
}

std::string PortLinkFolder() {
    // TAV_PORTS_DIR wins. Otherwise the folder is XDG_CONFIG_HOME/tav/ports, or else
    // HOME/.config/tav/ports. It is empty when no home folder is known.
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
    // Indexed by COM number; slot 0 is never used.
    std::array<bool, PortList::kMaxPortNumber + 1> used{};
    std::set<std::string> devicesNamed;
    std::error_code ec;

    // The explicit links; a link whose target is gone is no port.
    fs::path linkDir = roots.linkDir.empty() ? fs::path(PortLinkFolder()) : fs::path(roots.linkDir);
    if (!linkDir.empty()) {
        for (fs::directory_iterator it(linkDir, ec), end; !ec && it != end; it.increment(ec)) {
            int number = LinkNumber(it->path().filename().string());
            std::error_code entryError;
            // Only symbolic links with a comN name become ports.
            if (number == 0 || !it->is_symlink(entryError)) continue;
            fs::path target = fs::canonical(it->path(), entryError);
            // A link whose target is gone fails to resolve; a link that points at a folder is
            // skipped as well.
            if (entryError || fs::is_directory(target, entryError)) continue;
            LinuxPort port;
            port.number = number;
            port.device = target.string();
            port.link = it->path().string();
            NamePort(ReadUsbStrings(roots.sysDir, target.filename().string()), linkDir, &port);
            ports.push_back(port);
            used[static_cast<std::size_t>(number)] = true;
            devicesNamed.insert(port.device);
        }
    }
    std::sort(ports.begin(), ports.end(),
              [](const LinuxPort& a, const LinuxPort& b) { return a.number < b.number; });

    // USB serial devices seen before take the numbers remembered for them.
    // A number is reserved for its device while that device is away.
    const fs::path memoryFile = linkDir.empty() ? fs::path() : linkDir / kRememberedPortsFile;
    RememberedPortsFile memory;
    if (!memoryFile.empty()) memory = ReadRememberedPorts(memoryFile);
    std::map<std::string, int>& remembered = memory.numbers;
    // Remembered numbers are reserved even for devices that are away, so a newcomer does not take
    // the number of a device that will come back.
    std::array<bool, PortList::kMaxPortNumber + 1> reserved = used;
    for (const auto& [identity, number] : remembered) reserved[static_cast<std::size_t>(number)] = true;

    const std::vector<Candidate> candidates = DeviceCandidates(roots, devicesNamed);
    std::vector<int> numbers(candidates.size(), 0);
    // The first identity found in memory decides. If a link already took its number, the candidate
    // keeps 0 here and gets a free number in the pass below, as a known device.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        for (const std::string& identity : candidates[i].identities) {
            auto found = remembered.find(identity);
            if (found == remembered.end()) continue;
            const auto number = static_cast<std::size_t>(found->second);
            if (!used[number]) {
                used[number] = true;
                numbers[i] = found->second;
            }
            break;  // a number a link took: the device counts as seen, numbered below for now
        }
    }
    // An identity the device did not show before (its by-id link came later)
    // joins the one it is remembered by.
    bool learned = false;
    // Every identity of a numbered device is recorded. emplace never moves an identity already
    // remembered. For example, a device remembered as COM5 by its sysfs identity gets its by-id
    // name added with 5 once that link appears.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (numbers[i] == 0) continue;
        for (const std::string& identity : candidates[i].identities) {
            if (remembered.emplace(identity, numbers[i]).second) learned = true;
        }
    }

    // The others fill the lowest free numbers, in listing order; a USB
    // serial device seen for the first time keeps the number it got.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (numbers[i] != 0) continue;
        // For a known device the number it takes now is not saved, so it gets its remembered
        // number back once that number is free.
        const bool known = std::any_of(candidates[i].identities.begin(), candidates[i].identities.end(),
                                       [&](const std::string& id) { return remembered.count(id) != 0; });
        int number = 0;
        // The first search avoids taken and reserved numbers. When all of them are taken or
        // reserved, the second search takes the lowest number not in use.
        for (int n = 1; n <= PortList::kMaxPortNumber && number == 0; ++n) {
            if (!used[static_cast<std::size_t>(n)] && !reserved[static_cast<std::size_t>(n)]) number = n;
        }
        // Every number taken or reserved: the lowest one not in use, for now.
        for (int n = 1; n <= PortList::kMaxPortNumber && number == 0; ++n) {
            if (!used[static_cast<std::size_t>(n)]) number = n;
        }
        // With all 256 numbers in use, this candidate and the rest get no port.
        if (number == 0) break;
        used[static_cast<std::size_t>(number)] = true;
        reserved[static_cast<std::size_t>(number)] = true;
        numbers[i] = number;
        // A new device stores all its identities under its number; devices without identities
        // (ttyS) are never stored.
        if (!known && !candidates[i].identities.empty()) {
            for (const std::string& identity : candidates[i].identities) remembered[identity] = number;
            learned = true;
        }
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (numbers[i] == 0) continue;
        LinuxPort port;
        port.number = numbers[i];
        port.device = candidates[i].device;
        NamePort(candidates[i].usb, linkDir, &port);
        ports.push_back(port);
    }
    // The file is written when something was learned or it needs rebuilding, never in place of a
    // link or unreadable file. Errors from making the folder or writing are not checked, so the
    // numbers may hold for this scan only.
    if ((learned || memory.rebuild) && memory.writable && !memoryFile.empty()) {
        // Kept when the folder can be made and written; else the numbers hold
        // for this scan only.
        fs::create_directories(linkDir, ec);
        WriteFileAtomically(memoryFile.string(), FormatRememberedPorts(remembered));
    }
    // Links and candidates are sorted together by COM number.
    std::sort(ports.begin(), ports.end(),
              [](const LinuxPort& a, const LinuxPort& b) { return a.number < b.number; });
    return ports;
}

void FillPortSources(const std::vector<LinuxPort>& ports, MemoryPortSources* sources) {
    // Both keys exist even with no ports, so a scan can open them and find empty lists.
    sources->AddKey(PortList::kSerialCommKey);
    sources->AddKey(PortList::kEnumRootNt);
    int index = 0;
    for (const LinuxPort& port : ports) {
        std::string com = "COM" + std::to_string(port.number);
        // The value names only need to differ; the COM name is what the scan reads.
        sources->AddString(PortList::kSerialCommKey, "\\Device\\Serial" + std::to_string(index++), com);
        std::string key = std::string(PortList::kEnumRootNt) + "\\" + port.bus + "\\" + port.instance;
        sources->AddString(key, "FriendlyName", port.friendlyName);
        sources->AddString(key, "PortName", com);
        sources->AddDevice(port.friendlyName);
        sources->SetDevicePath(port.number, port.device);
    }
    // The NT family makes the scan walk the kEnumRootNt tree that was filled above.
    sources->SetPlatformFamily(PlatformFamily::NT);
}

LinuxPortSources::LinuxPortSources(LinuxPortRoots roots)
    : m_roots(std::move(roots)), m_memory(std::make_unique<MemoryPortSources>()) {}

void LinuxPortSources::Refresh() {
    m_ports = DiscoverLinuxPorts(m_roots);
    // The new memory is filled completely before it replaces the old one, and m_looked records
    // that a look has happened.
    auto memory = std::make_unique<MemoryPortSources>();
    FillPortSources(m_ports, memory.get());
    m_memory = std::move(memory);
    m_looked = true;
}

void LinuxPortSources::RefreshIfIdle() {
    // The memory behind an open key or an open device set is not replaced, so a scan under way
    // reads from a single look.
    if (m_memory->OpenKeyCount() == 0 && !m_memory->DeviceSetOpen()) Refresh();
}

SourceResult LinuxPortSources::OpenKey(const std::string& path, KeyHandle* key) {
    // Opening the serial device list key triggers a new look when nothing else is open.
    if (path == PortList::kSerialCommKey) RefreshIfIdle();
    return m_memory->OpenKey(path, key);
}

SourceResult LinuxPortSources::EnumValue(KeyHandle key, std::uint32_t index, RegistryValue* value) {
    return m_memory->EnumValue(key, index, value);
}

SourceResult LinuxPortSources::EnumSubKey(KeyHandle key, std::uint32_t index, std::string* name) {
    return m_memory->EnumSubKey(key, index, name);
}

void LinuxPortSources::CloseKey(KeyHandle key) {
    m_memory->CloseKey(key);
}
bool LinuxPortSources::OpenDeviceSet() {
    return m_memory->OpenDeviceSet();
}

DeviceResult LinuxPortSources::EnumDevice(std::uint32_t index, std::string* friendlyName) {
    return m_memory->EnumDevice(index, friendlyName);
}

void LinuxPortSources::CloseDeviceSet() {
    m_memory->CloseDeviceSet();
}

std::string LinuxPortSources::DevicePath(int number) {
    // Before any look this looks once; after that, DevicePath answers from the last look.
    if (!m_looked) RefreshIfIdle();
    return m_memory->DevicePath(number);
}

int LinuxPortSources::PortNumberOfDevice(const std::string& path) {
    if (!m_looked) RefreshIfIdle();
    std::error_code ec;
    // The path is made canonical to match the canonical device paths stored by discovery, so a
    // by-id link finds its port; a path that cannot be resolved is looked up as given.
    fs::path canonical = fs::canonical(path, ec);
    return m_memory->PortNumberOfDevice(ec ? path : canonical.string());
}

std::shared_ptr<PortSources> MakeSystemPortSources() {
    // Only the sysfs root is set here.
    LinuxPortRoots roots;
    roots.sysDir = SysfsRoot();
    return std::make_shared<LinuxPortSources>(roots);
}

}  // namespace tav
