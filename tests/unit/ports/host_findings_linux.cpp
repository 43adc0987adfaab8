// The Linux host findings against fixture trees of /proc, udev's database and
// rules folders and sysfs: each cause found, each cure seen, a clean PC with
// none, and no read that waits on a FIFO.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ports/host_findings.h"
#include "temp_folder.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

void Fifo(const fs::path& file) {
    fs::create_directories(file.parent_path());
    fs::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
}

struct Host {
    bool modemManager = false;
    bool mmIgnored = false;  // udev's database marks the port
    bool brlttyInstalled = false;
    const char* brlttyRule = "";  // usr/lib/udev/rules.d/85-brltty.rules
    bool ruleMasked = false;      // by a link to /dev/null of the same name in /etc
    std::string power = "on";
    bool fifos = false;  // FIFOs where the files would be
};

std::vector<std::string> KindsOn(const Host& h) {
    test::TempFolder folder;
    const fs::path root = fs::path(folder.path()) / "root";
    const fs::path sys = fs::path(folder.path()) / "sys";
    Write(root / "proc" / "1" / "comm", "systemd\n");
    Write(root / "proc" / "self" / "comm", "ModemManager\n");  // not a pid: looked past
    Write(root / "proc" / "uptime", "1.0 1.0\n");
    if (h.modemManager) Write(root / "proc" / "812" / "comm", "ModemManager\n");
    Write(sys / "class" / "tty" / "ttyUSB0" / "dev", "188:0\n");
    Write(root / "run" / "udev" / "data" / "c188:0",
          std::string("E:ID_VENDOR_ID=0403\n") + (h.mmIgnored ? "E:ID_MM_DEVICE_IGNORE=1\n" : ""));
    if (h.brlttyInstalled) Write(root / "usr" / "bin" / "brltty", "");
    const fs::path rule = root / "usr" / "lib" / "udev" / "rules.d" / "85-brltty.rules";
    if (*h.brlttyRule != '\0') Write(rule, std::string("# braille displays\n") + h.brlttyRule + "\n");
    if (h.ruleMasked) {
        fs::create_directories(root / "etc" / "udev" / "rules.d");
        fs::create_symlink("/dev/null", root / "etc" / "udev" / "rules.d" / "85-brltty.rules");
    }
    const fs::path usb = sys / "devices" / "usb1" / "1-1";
    Write(usb / "power" / "control", h.power + "\n");
    if (h.fifos) {
        Fifo(root / "proc" / "812" / "comm");
        Fifo(rule);
        Fifo(usb / "power" / "control");
        Fifo(root / "run" / "udev" / "data" / "c188:0");
    }

    AdapterInfo adapter;
    adapter.found = true;
    adapter.vendorId = "0403";
    adapter.productId = "6001";
    adapter.usbPath = usb.string();
    std::vector<std::string> kinds;
    for (const HostFinding& f : LinuxHostFindings({root.string(), sys.string()}, "/dev/ttyUSB0", adapter)) {
        EXPECT_FALSE(f.text.empty());
        EXPECT_FALSE(f.fix.empty());
        kinds.push_back(f.kind);
    }
    return kinds;
}

using Kinds = std::vector<std::string>;

TEST(HostFindingsLinux, EachCauseAndItsCureOnFixtureTrees) {
    const char* claim = "ENV{PRODUCT}==\"403/6001/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"ht\", GOTO=\"run\"";
    Host clean;
    Host mm{.modemManager = true};
    Host mmIgnored{.modemManager = true, .mmIgnored = true};
    Host brltty{.brlttyInstalled = true, .brlttyRule = claim};
    Host masked{.brlttyInstalled = true, .brlttyRule = claim, .ruleMasked = true};
    Host otherIds{.brlttyInstalled = true, .brlttyRule = "ENV{PRODUCT}==\"1a86/7523/*\", GOTO=\"run\""};
    Host ruleOnly{.brlttyRule = claim};
    Host suspend{.power = "auto"};
    Host all{.modemManager = true, .brlttyInstalled = true, .brlttyRule = claim, .power = "auto"};
    Host fifos{.modemManager = true, .brlttyInstalled = true, .brlttyRule = claim, .fifos = true};
    const struct {
        const char* name;
        const Host& host;
        Kinds kinds;
    } cases[] = {
        {"a clean PC", clean, {}},
        {"ModemManager runs", mm, {"modemmanager"}},
        {"ModemManager runs, the port marked ignore", mmIgnored, {}},
        {"brltty claims the ids", brltty, {"brltty"}},
        {"brltty's rule masked in /etc", masked, {}},
        {"brltty's rule names other ids", otherIds, {}},
        {"a rule left behind, brltty not installed", ruleOnly, {}},
        {"autosuspend", suspend, {"autosuspend"}},
        {"all three", all, {"modemmanager", "brltty", "autosuspend"}},
        // Nothing waits on a FIFO: a FIFO comm names no process, a FIFO rule
        // names no ids, a FIFO power/control says nothing.
        {"FIFOs in place of the files", fifos, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KindsOn(c.host), c.kinds);
    }
}

}  // namespace
}  // namespace tav
