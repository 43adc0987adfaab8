// The Linux findings, read from /proc, udev's database and rules folders and
// sysfs (or fixture trees of the same shape).
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "app/file_bytes.h"
#include "app/shown_text.h"
#include "app/sysfs_root.h"
#include "ports/host_findings.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

// Bounds of what is read: a /proc comm file, a sysfs attribute or udev
// database entry, a rules file; processes and rule files looked at.
constexpr std::size_t kSmallFile = 4096;
// A udev database entry can hold many property lines, so it gets a far larger bound than a single
// sysfs attribute or /proc comm file.
constexpr std::size_t kUdevEntry = 64 * 1024;
constexpr std::size_t kRulesFile = 1024 * 1024;
// This bounds directory entries seen under proc, not processes matched: `looked` also counts the
// non-numeric entries that are skipped.
constexpr int kMaxProcesses = 100000;
// One count is shared by all four rules folders and counts every file seen there, whether or not
// it is a brltty rule.
constexpr int kMaxRuleFiles = 4096;

// The file's text up to `limit` bytes; empty when it is not a regular file or
// cannot be read.
std::string Text(const fs::path& file, std::size_t limit) {
    FileBytes bytes;
    // A missing file, a non-regular file and a failed read all give empty text, and every caller
    // reads empty as "no fact".
    if (!ReadRegularFile(file.string(), limit, bytes)) return std::string();
    return std::string(bytes.data.get(), bytes.size);
}

// The text before the first CR or LF, so a sysfs attribute "auto\n" gives "auto"; with no line
// break find_first_of gives npos and the whole text is kept.
std::string FirstLine(const fs::path& file) {
    std::string text = Text(file, kSmallFile);
    text = text.substr(0, text.find_first_of("\r\n"));
    return text;
}

// The pid of a process whose command name is `name`; 0 when none runs.
int ProcessNamed(const fs::path& proc, const std::string& name) {
    // An error opening or stepping the directory ends the walk quietly, and the result is then 0,
    // so no finding is made.
    std::error_code ec;
    int looked = 0;
    for (fs::directory_iterator it(proc, ec), end; !ec && it != end && looked < kMaxProcesses;
         it.increment(ec), ++looked) {
        const std::string pid = it->path().filename().string();
        // Only names of 1 to 9 digits count as processes, so "self" or "sys" are passed over and
        // atoi stays within int range.
        if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // The first process whose comm line equals the name exactly is the one reported.
        if (FirstLine(it->path() / "comm") == name) return std::atoi(pid.c_str());
    }
    return 0;
}

// udev's database marks the tty ID_MM_DEVICE_IGNORE (its entry is
// run/udev/data/c<major>:<minor>, the numbers from sysfs).
bool MarkedModemIgnore(const LinuxHostRoots& roots, const std::string& ttyName) {
    // The dev attribute holds "major:minor"; for example "188:0" leads to the database entry
    // run/udev/data/c188:0.
    const std::string numbers = FirstLine(fs::path(roots.sysDir) / "class" / "tty" / ttyName / "dev");
    // Only digits and a colon are let into the entry name, so it cannot add "/" or ".." to the
    // path; an empty or odd value counts as unmarked, which leaves the ModemManager finding in
    // place.
    if (numbers.empty() || numbers.find_first_not_of("0123456789:") != std::string::npos) return false;
    std::istringstream entry(
        Text(fs::path(roots.root) / "run" / "udev" / "data" / ("c" + numbers), kUdevEntry));
    // A line counts only when it equals the property exactly; a value other than 1, trailing
    // spaces or a CR do not mark the tty.
    for (std::string line; std::getline(entry, line);)
        if (line == "E:ID_MM_DEVICE_IGNORE=1") return true;
    return false;
}

bool BrlttyInstalled(const fs::path& root) {
    std::error_code ec;
    // The error_code overload keeps an unreadable path from throwing, and it counts as absent.
    for (const char* dir : {"usr/bin", "bin", "usr/sbin", "sbin"})
        if (fs::is_regular_file(root / dir / "brltty", ec)) return true;
    return false;
}

// brltty's rule files as udev applies them: a file in an earlier folder
// hides (masks) every file of the same name in the later ones.
std::map<std::string, fs::path> BrlttyRuleFiles(const fs::path& root) {
    // The map is keyed by file name, and emplace keeps the first path for a name. Because the
    // folders are read in the order etc, run, usr/lib, lib, a 85-brltty.rules in etc hides the one
    // in usr/lib.
    std::map<std::string, fs::path> files;
    int looked = 0;
    for (const char* dir :
         {"etc/udev/rules.d", "run/udev/rules.d", "usr/lib/udev/rules.d", "lib/udev/rules.d"}) {
        std::error_code ec;
        for (fs::directory_iterator it(root / dir, ec), end; !ec && it != end && looked < kMaxRuleFiles;
             it.increment(ec), ++looked) {
            const std::string name = it->path().filename().string();
            // The size check keeps compare in range for names shorter than ".rules".
            if (name.find("brltty") == std::string::npos || name.size() < 6 ||
                name.compare(name.size() - 6, 6, ".rules") != 0)
                continue;
            files.emplace(name, it->path());
        }
    }
    return files;
}

// The rule file (its path) that claims the adapter; empty when none does.
std::string BrlttyRuleFor(const fs::path& root, const AdapterInfo& adapter) {
    // The files are read in the map's name order, so the first claiming file by name is the one
    // reported.
    for (const auto& [name, file] : BrlttyRuleFiles(root)) {
        // A rule masked by a link to /dev/null is not a regular file, so it reads as empty and
        // names no adapter.
        std::istringstream rules(Text(file, kRulesFile));
        for (std::string line; std::getline(rules, line);)
            if (UdevRuleNamesAdapter(line, adapter.vendorId, adapter.productId)) return file.string();
    }
    return std::string();
}

}  // namespace

LinuxHostRoots HostRootsFromEnvironment() {
    LinuxHostRoots roots;
    const char* root = std::getenv("TAV_HOST_ROOT");
    // An empty TAV_HOST_ROOT counts as unset, and root stays "/".
    if (root != nullptr && *root != '\0') roots.root = root;
    roots.sysDir = SysfsRoot();
    return roots;
}

std::vector<HostFinding> LinuxHostFindings(const LinuxHostRoots& roots, const std::string& device,
                                           const AdapterInfo& adapter) {
    std::vector<HostFinding> findings;
    const fs::path root(roots.root);
    std::error_code ec;
    // Resolving links turns a path such as /dev/serial/by-id/... into the tty node, so its name
    // matches sysfs's class/tty entry; when resolution fails, the given path's last part is used.
    const fs::path canonical = fs::canonical(device, ec);
    const std::string ttyName = (ec ? fs::path(device) : canonical).filename().string();
    const std::string ids = adapter.vendorId + ":" + adapter.productId;

    // A ModemManager process must be found and the tty must be unmarked; a missing database entry
    // counts as unmarked.
    if (const int pid = ProcessNamed(root / "proc", "ModemManager");
        pid > 0 && !MarkedModemIgnore(roots, ttyName))
        findings.push_back(
            {"modemmanager",
             "ModemManager runs (pid " + std::to_string(pid) + ") and may probe " + device +
                 " for a modem: its AT commands reach the radio's boot loader, and it holds the port "
                 "for seconds after the cable is plugged in.",
             "Install TAV's udev rule (70-tav-cables.rules, in the package), which marks the cables' "
             "adapters ID_MM_DEVICE_IGNORE, and plug the cable in again; or stop ModemManager while "
             "writing (sudo systemctl stop ModemManager), or disable it when no mobile modem is used "
             "(sudo systemctl disable --now ModemManager)."});

    // The rule match needs the adapter's ids, so this check is skipped when no adapter was found.
    if (adapter.found && BrlttyInstalled(root)) {
        const std::string rule = BrlttyRuleFor(root, adapter);
        if (!rule.empty()) {
            // The fix links /dev/null under this same name in /etc/udev/rules.d, the first folder
            // BrlttyRuleFiles reads, so that name hides the rule in every later folder.
            const std::string name = ShownText(fs::path(rule).filename().string());
            findings.push_back(
                {"brltty",
                 "brltty (the braille display service) is installed and its udev rule " + ShownText(rule) +
                     " claims USB adapters " + ids +
                     ": it takes the port, which vanishes soon after the "
                     "cable is plugged in.",
                 "When no braille display is used on this PC: sudo apt remove brltty. Otherwise mask "
                 "the rule: sudo ln -s /dev/null /etc/udev/rules.d/" +
                     name + " && sudo udevadm control --reload, then plug the cable in again."});
        }
    }

    if (!adapter.usbPath.empty()) {
        const fs::path control = fs::path(adapter.usbPath) / "power" / "control";
        // Only "auto" is a finding; "on", or a file that cannot be read, gives none.
        if (FirstLine(control) == "auto")
            findings.push_back(
                {"autosuspend",
                 "USB autosuspend is on for the cable's adapter (" + ShownText(control.string()) +
                     " is auto): the system may put it to sleep when it seems idle, and bytes of a write "
                     "can be lost.",
                 "Install TAV's udev rule (70-tav-cables.rules, in the package), which sets it to on for "
                 "the cables' chips, and plug the cable in again; for now: echo on | sudo tee " +
                     ShownText(control.string()) +
                     ". When TLP or powertop sets it, exclude the adapter there (TLP: USB_DENYLIST=\"" + ids +
                     "\")."});
    }
    return findings;
}

std::vector<HostFinding> ReadHostFindings(PortSources&, int, const std::string& device,
                                          const AdapterInfo& adapter) {
    // On Linux the port sources and port number go unused, and the roots are read from the
    // environment on every call.
    return LinuxHostFindings(HostRootsFromEnvironment(), device, adapter);
}

}  // namespace tav
