// The Linux port sources against a made-up /dev, /sys and link folder in a
// temporary directory: the numbering rule, friendly names, and a full scan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <sstream>

#include "app/notice.h"
#include "ports/port_items.h"
#include "ports/port_list.h"
#include "ports/port_listing.h"
#include "ports/port_resolve.h"
#include "ports/port_sources_linux.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class LinuxSources : public testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        m_root = fs::temp_directory_path() / ("tav-ports-" + std::to_string(random()));
        fs::create_directories(m_root);
        m_roots.devDir = (m_root / "dev").string();
        m_roots.sysDir = (m_root / "sys").string();
        m_roots.linkDir = (m_root / "links").string();
        fs::create_directories(m_roots.linkDir);
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path Dev(const std::string& name) { return fs::path(m_roots.devDir) / name; }
    fs::path Link(const std::string& name) { return fs::path(m_roots.linkDir) / name; }

    void AddDevice(const std::string& name) { WriteText(Dev(name), ""); }

    // A tty on a USB device: sys/class/tty/NAME/device -> the interface (or a
    // port folder below it); the USB device folder above holds idVendor. The
    // device files may name a "serial" number.
    void AddUsbTty(const std::string& name, const std::string& usbDevice, bool portFolder,
                   const std::map<std::string, std::string>& deviceFiles, const std::string& interfaceText) {
        AddDevice(name);
        fs::path usb = fs::path(m_roots.sysDir) / "devices" / "pci0000:00" / usbDevice;
        fs::path interface = usb / (usbDevice + ":1.0");
        fs::path target = portFolder ? interface / name : interface;
        fs::create_directories(target);
        WriteText(usb / "idVendor", "0403\n");
        WriteText(usb / "idProduct", "6001\n");
        WriteText(interface / "bInterfaceNumber", "00\n");
        for (const auto& [file, text] : deviceFiles) WriteText(usb / file, text);
        if (!interfaceText.empty()) WriteText(interface / "interface", interfaceText);
        fs::path classDir = fs::path(m_roots.sysDir) / "class" / "tty" / name;
        fs::create_directories(classDir);
        fs::create_directory_symlink(target, classDir / "device");
    }

    // A device gone: its node, its sysfs entry and any by-id link to it.
    void Unplug(const std::string& name) {
        fs::remove(Dev(name));
        fs::remove_all(fs::path(m_roots.sysDir) / "class" / "tty" / name);
        std::error_code ec;
        for (fs::directory_iterator it(Dev("serial/by-id"), ec), end; !ec && it != end; it.increment(ec)) {
            if (fs::read_symlink(it->path()).filename() == name) fs::remove(it->path());
        }
    }

    void AddById(const std::string& byIdName, const std::string& name) {
        fs::create_directories(Dev("serial/by-id"));
        fs::create_symlink("../../" + name, Dev("serial/by-id") / byIdName);
    }

    // A legacy UART node. `type` is the kernel's UART type ("" for no such
    // file); `drivers` the drivers from the port's device up to the hardware
    // (the serial core's "port" and "ctrl" devices come first on newer kernels).
    void AddUart(const std::string& name, const std::string& type, const std::vector<std::string>& drivers) {
        AddDevice(name);
        fs::path classDir = fs::path(m_roots.sysDir) / "class" / "tty" / name;
        fs::create_directories(classDir);
        if (!type.empty()) WriteText(classDir / "type", type + "\n");
        if (drivers.empty()) return;
        // drivers[0] sits on the deepest folder, the last one on the hardware.
        const fs::path hardware = fs::path(m_roots.sysDir) / "devices" / ("hw-" + name);
        fs::path portDevice;
        for (std::size_t i = 0; i < drivers.size(); ++i) {
            fs::path device = hardware;
            for (std::size_t depth = i + 1; depth < drivers.size(); ++depth) device /= "sub";
            if (i == 0) portDevice = device;
            fs::create_directories(device);
            const fs::path driver = fs::path(m_roots.sysDir) / "bus" / "drivers" / drivers[i];
            fs::create_directories(driver);
            fs::create_directory_symlink(driver, device / "driver");
        }
        fs::create_directory_symlink(portDevice, classDir / "device");
    }

    std::string Canonical(const std::string& name) { return fs::canonical(Dev(name)).string(); }

    // The machine used by most cases:
    //   links: com2 -> dev/pts/5 (named "LC-60 USB Programming Cable"),
    //          com7 -> dev/ttyUSB3, com9 -> a device that is gone, com300 and
    //          COM4 (not port links)
    //   dev:   ttyS0 (UART type 16550A), ttyS1 (placeholder: type unknown,
    //          generic driver), ttyS3 (type unknown, but on a PnP UART driver),
    //          ttyS4 (nothing in sysfs); ttyUSB1 (LC-40 cable, serial A1, with a
    //          by-id link) and ttyUSB3 (ttyUSB0 and ttyUSB2 missing); ttyACM0
    //          (USB, no serial number) and ttyACM2 (nothing in sysfs)
    void BuildMachine() {
        AddUart("ttyS0", "4", {"port", "ctrl", "serial8250"});
        AddUart("ttyS1", "0", {"port", "ctrl", "serial8250"});
        AddUart("ttyS3", "0", {"port", "ctrl", "serial"});
        AddUart("ttyS4", "", {});
        AddDevice("pts/5");
        AddUsbTty("ttyUSB1", "1-1", true,
                  {{"manufacturer", "Acme\n"}, {"product", "LC-40 USB Cable\n"}, {"serial", "A1\n"}},
                  "LC-40 USB Cable\n");
        AddById("usb-Acme_LC-40_USB_Cable_A1-if00-port0", "ttyUSB1");
        AddUsbTty("ttyUSB3", "1-2", true,
                  {{"manufacturer", "FTDI"}, {"product", "FT232R USB UART"}, {"serial", "B2"}}, "");
        AddUsbTty("ttyACM0", "2-1", false, {}, "");
        AddDevice("ttyACM2");
        fs::create_symlink(Dev("pts/5"), Link("com2"));
        WriteText(Link("com2.name"), "LC-60 USB Programming Cable\nsecond line\n");
        fs::create_symlink(Dev("ttyUSB3"), Link("com7"));
        WriteText(Link("com7.name"), "ignored: the USB strings come first\n");
        fs::create_symlink(Dev("gone"), Link("com9"));
        fs::create_symlink(Dev("ttyS3"), Link("com300"));
        fs::create_symlink(Dev("ttyS3"), Link("COM4"));
    }

    std::map<int, std::string> NumbersOf(const std::vector<LinuxPort>& ports) {
        std::map<int, std::string> numbers;
        const fs::path dev = fs::canonical(m_roots.devDir);
        for (const LinuxPort& port : ports)
            numbers[port.number] = fs::path(port.device).lexically_relative(dev).string();
        return numbers;
    }

    std::map<std::string, int> Remembered() {
        std::ifstream in(Link(kRememberedPortsFile), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return ParseRememberedPorts(text.str());
    }

    fs::path m_root;
    LinuxPortRoots m_roots;
};

TEST_F(LinuxSources, NumberingRuleAndFriendlyNames) {
    BuildMachine();
    std::vector<LinuxPort> ports = DiscoverLinuxPorts(m_roots);
    struct {
        int number;
        std::string device;
        std::string friendlyName;
    } expected[] = {
        {1, Canonical("ttyS0"), "Communications Port (COM1)"},
        {2, Canonical("pts/5"), "LC-60 USB Programming Cable (COM2)"},
        {3, Canonical("ttyS3"), "Communications Port (COM3)"},
        {4, Canonical("ttyUSB1"), "Acme LC-40 USB Cable (COM4)"},
        {5, Canonical("ttyACM0"), "Communications Port (COM5)"},
        {6, Canonical("ttyACM2"), "Communications Port (COM6)"},
        {7, Canonical("ttyUSB3"), "FTDI FT232R USB UART (COM7)"},
    };
    ASSERT_EQ(ports.size(), std::size(expected));
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].number, expected[i].number);
        EXPECT_EQ(ports[i].device, expected[i].device);
        EXPECT_EQ(ports[i].friendlyName, expected[i].friendlyName);
    }
    // The USB serial devices numbered here are remembered by every identity
    // they show; ttyACM2 has none, the linked ttyUSB3 is not numbered here.
    EXPECT_EQ(Remembered(), (std::map<std::string, int>{
                                {"by-id:usb-Acme_LC-40_USB_Cable_A1-if00-port0", 4},
                                {"usb:0403:6001:A1:if00", 4},
                                {"usb:0403:6001:path=2-1:if00", 5},
                            }));
}

TEST_F(LinuxSources, ScanShowsCablesAndFollowsTheMachine) {
    BuildMachine();
    auto sources = std::make_shared<LinuxPortSources>(m_roots);
    PortList list(Normal, sources);
    ASSERT_EQ(list.Scan(), 7);
    std::vector<std::string> labels;
    for (int i = 0; i < list.Count(); ++i) labels.push_back(list.Label(i));
    EXPECT_EQ(labels, (std::vector<std::string>{"COM1", "COM2 (LC-60)", "COM3", "COM4 (LC-40)", "COM5",
                                                "COM6", "COM7"}));

    // Every scan looks again: a link removed and one added (a sim that
    // stopped, another that started). The UART moves down to the free
    // number; the USB devices keep theirs.
    fs::remove(Link("com2"));
    AddDevice("pts/8");
    fs::create_symlink(Dev("pts/8"), Link("com12"));
    WriteText(Link("com12.name"), "  LC-40/SPECIAL Cable  \r\n");
    ASSERT_EQ(list.Scan(), 7);
    labels.clear();
    for (int i = 0; i < list.Count(); ++i) labels.push_back(list.Label(i));
    EXPECT_EQ(labels, (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4 (LC-40)", "COM5", "COM7",
                                                "COM12 (LC-40)"}));
    EXPECT_EQ(list.Entry(1).device, Canonical("ttyS3"));
    EXPECT_EQ(list.Entry(2).device, Canonical("ttyACM2"));
}

TEST_F(LinuxSources, UsbCableKeepsItsNumberAcrossReplugAndRestart) {
    BuildMachine();
    DiscoverLinuxPorts(m_roots);  // ttyUSB1 -> COM4, ttyACM0 -> COM5 remembered

    // The LC-40 cable is unplugged and another cable comes: the new one does
    // not take the number kept for the absent one (ttyACM2, not a USB device
    // here, only fills a free number).
    Unplug("ttyUSB1");
    AddUsbTty("ttyUSB0", "1-3", true, {{"serial", "C3"}}, "");
    EXPECT_EQ(NumbersOf(DiscoverLinuxPorts(m_roots)), (std::map<int, std::string>{{1, "ttyS0"},
                                                                                  {2, "pts/5"},
                                                                                  {3, "ttyS3"},
                                                                                  {5, "ttyACM0"},
                                                                                  {6, "ttyUSB0"},
                                                                                  {7, "ttyUSB3"},
                                                                                  {8, "ttyACM2"}}));

    // The LC-40 cable comes back under another node name, in another socket:
    // its by-id name finds it. Its number holds after a restart (new sources).
    AddUsbTty("ttyUSB5", "3-1", true, {{"serial", "A1"}}, "");
    AddById("usb-Acme_LC-40_USB_Cable_A1-if00-port0", "ttyUSB5");
    for (int round = 0; round < 2; ++round) {
        PortList list(Normal, std::make_shared<LinuxPortSources>(m_roots));
        list.Scan();
        std::map<int, std::string> numbers;
        for (const PortEntry& e : list.Entries()) numbers[e.number] = fs::path(e.device).filename().string();
        EXPECT_EQ(numbers[4], "ttyUSB5");
        EXPECT_EQ(numbers[6], "ttyUSB0");
    }
    EXPECT_EQ(Remembered().at("usb:0403:6001:C3:if00"), 6);

    // A link that takes a remembered number wins; the cable is numbered
    // elsewhere for now and keeps its remembered number for later.
    AddDevice("pts/6");
    fs::create_symlink(Dev("pts/6"), Link("com4"));
    std::map<int, std::string> numbers = NumbersOf(DiscoverLinuxPorts(m_roots));
    EXPECT_EQ(numbers[4], "pts/6");
    EXPECT_EQ(numbers[8], "ttyUSB5");
    EXPECT_EQ(Remembered().at("usb:0403:6001:A1:if00"), 4);
}

TEST_F(LinuxSources, BenchOfFourCablesKeepsItsNumbers) {
    // Four cables remembered as COM7..COM10 are plugged in the other order
    // after a reboot: each finds its own number, by serial number alone.
    WriteText(Link(kRememberedPortsFile),
              "# comment\nCOM7\tusb:0403:6001:S7:if00\nCOM8\tusb:0403:6001:S8:if00\n"
              "COM9\tusb:0403:6001:S9:if00\nCOM10\tusb:0403:6001:S10:if00\n");
    const char* serials[] = {"S10", "S9", "S8", "S7"};
    for (int i = 0; i < 4; ++i) {
        AddUsbTty("ttyUSB" + std::to_string(i), "1-" + std::to_string(i + 1), true, {{"serial", serials[i]}},
                  "");
    }
    EXPECT_EQ(NumbersOf(DiscoverLinuxPorts(m_roots)),
              (std::map<int, std::string>{{7, "ttyUSB3"}, {8, "ttyUSB2"}, {9, "ttyUSB1"}, {10, "ttyUSB0"}}));
}

TEST(RememberedPorts, ParseKeepsWellFormedLinesOnly) {
    const std::string text =
        "# header\n"
        "COM7\tby-id:usb-A-if00-port0\r\n"
        "COM256\tusb:1:2:3:if00\n"
        "COM257\tusb:too-high\n"
        "COM0\tusb:zero\n"
        "COM07\tusb:leading-zero\n"
        "com8\tusb:lower-case\n"
        "COM9 usb:no-tab\n"
        "COM9\t\n";
    const std::map<std::string, int> expected{{"by-id:usb-A-if00-port0", 7}, {"usb:1:2:3:if00", 256}};
    EXPECT_EQ(ParseRememberedPorts(text), expected);
    EXPECT_EQ(ParseRememberedPorts(FormatRememberedPorts(expected)), expected);
}

// The remembered-ports file as something else put it there: a FIFO must not
// hang the scan (and with it `ports`, `write` and the window), a link to
// /dev/zero must not fill the memory, and a link is never written through.
// Each is said once, with what was done; a damaged or oversized plain file is
// rebuilt.
TEST_F(LinuxSources, RememberedPortsFileThatIsNoPlainListIsSaidOnceAndNeverHangsTheScan) {
    const fs::path file = Link(kRememberedPortsFile);
    const fs::path elsewhere = m_root / "elsewhere";
    const std::string goodLine = "COM9\tusb:0403:6001:S9:if00\n";
    const struct {
        const char* what;
        std::function<void()> make;
        const char* says;
        bool rewritten;  // a plain list afterwards, with the device seen now
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "is not a regular file", false},
        {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", file); }, "is a symbolic link", false},
        {"link to a list",
         [&] {
             WriteText(elsewhere, goodLine);
             fs::create_symlink(elsewhere, file);
         },
         "is a symbolic link", false},
        {"oversized", [&] { WriteText(file, goodLine + std::string(2 * 1024 * 1024, 'x')); }, "larger than",
         true},
        {"damaged", [&] { WriteText(file, "# ports\n" + goodLine + "COM9 no tab\n\x01\x02\n"); },
         "2 damaged lines", true},
    };
    AddUsbTty("ttyUSB0", "1-1", true, {{"serial", "S1"}}, "");
    for (const auto& c : cases) {
        fs::remove_all(file);
        fs::remove(elsewhere);
        c.make();
        ResetNotices();
        testing::internal::CaptureStderr();
        auto scan = std::async(std::launch::async, [&] {
            DiscoverLinuxPorts(m_roots);
            DiscoverLinuxPorts(m_roots);
        });
        if (scan.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the blocked open go, so the test ends.
            const int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            scan.wait();
            testing::internal::GetCapturedStderr();
            ADD_FAILURE() << c.what << ": the scan waited on the file";
            continue;
        }
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(c.says), std::string::npos) << c.what << ": " << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << c.what << ": said more than once: " << said;
        EXPECT_EQ(fs::is_symlink(file), std::string(c.what).rfind("link", 0) == 0) << c.what;
        if (fs::exists(elsewhere)) {  // the file a link points at is never written
            std::ifstream kept(elsewhere, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), goodLine) << c.what;
        }
        if (c.rewritten) {
            EXPECT_TRUE(fs::is_regular_file(file)) << c.what;
            EXPECT_LT(fs::file_size(file), 4096u) << c.what;
            EXPECT_EQ(Remembered().count("usb:0403:6001:S1:if00"), 1u) << c.what;
        }
    }
}

TEST_F(LinuxSources, PortItemKeepsTheDeviceItWasListedWith) {
    // The cable type and the device of a port come from the same scan: when
    // the machine changes after the list was shown, a write through the item
    // still opens the device whose cable the item names.
    BuildMachine();
    AddDevice("pts/8");
    auto sources = std::make_shared<LinuxPortSources>(m_roots);
    PortList list(Normal, sources);
    list.Scan();
    const PortItems items = BuildPortItems(list, 2);
    ASSERT_EQ(items.items[static_cast<std::size_t>(items.selection)].text, "COM2 (LC-60)");

    fs::remove(Link("com2"));
    fs::create_symlink(Dev("pts/8"), Link("com2"));
    const std::string listed = fs::canonical(Dev("pts/5")).string();
    EXPECT_EQ(items.items[static_cast<std::size_t>(items.selection)].device, listed);
    EXPECT_EQ(list.Entry(items.selection).device, listed);
    EXPECT_EQ(sources->DevicePath(2), listed);  // answered from the same look

    // A new scan sees the new device.
    ResolvedPort now = ResolvePort("COM2", Normal, sources);
    EXPECT_EQ(now.device, fs::canonical(Dev("pts/8")).string());
    EXPECT_EQ(now.cableType, LC60);
}

TEST_F(LinuxSources, LinkNamesWithoutTextOrTooLongStillCarryTheirTag) {
    AddDevice("pts/1");
    AddDevice("pts/2");
    AddDevice("pts/3");
    fs::create_symlink(Dev("pts/1"), Link("com1"));
    fs::create_symlink(Dev("pts/2"), Link("com2"));
    WriteText(Link("com2.name"), "\n");
    fs::create_symlink(Dev("pts/3"), Link("com3"));
    WriteText(Link("com3.name"), "LC-60 " + std::string(400, 'x'));
    auto ports = DiscoverLinuxPorts(m_roots);
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].friendlyName, "Communications Port (COM1)");
    EXPECT_EQ(ports[1].friendlyName, "Communications Port (COM2)");
    EXPECT_EQ(ports[2].friendlyName, "LC-60 " + std::string(kMaxDeviceNameLength - 6, 'x') + " (COM3)");

    PortList list(Normal, std::make_shared<LinuxPortSources>(m_roots));
    list.Scan();
    EXPECT_EQ(list.Label(2), "COM3 (LC-60)");
}

TEST_F(LinuxSources, ResolvesPortNamesAndDevices) {
    BuildMachine();
    auto sources = std::make_shared<LinuxPortSources>(m_roots);
    ResolvedPort byName = ResolvePort("COM2", Normal, sources);
    ASSERT_TRUE(byName.ok) << byName.error;
    EXPECT_EQ(byName.device, fs::canonical(Dev("pts/5")).string());
    EXPECT_EQ(byName.cableType, LC60);

    ResolvedPort byLink = ResolvePort(Link("com2").string(), Normal, sources);
    EXPECT_EQ(byLink.device, Link("com2").string());
    EXPECT_EQ(byLink.number, 2);
    EXPECT_EQ(byLink.cableType, LC60);

    EXPECT_EQ(ResolvePort(Dev("ttyUSB1").string(), Normal, sources).cableType, LC40);
    EXPECT_FALSE(ResolvePort("COM9", Normal, sources).ok);  // its link is dangling
}

TEST_F(LinuxSources, RealPseudoTerminalLinkedByHand) {
    // The machine's own /dev and /sys, and a link to a real pseudo-terminal
    // made the way a technician would make it.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    fs::create_symlink(slave, Link("com7"));
    WriteText(Link("com7.name"), "LC-60 USB Programming Cable\n");

    auto sources = std::make_shared<LinuxPortSources>(LinuxPortRoots{"/dev", "/sys", m_roots.linkDir});
    std::vector<PortListing> listing = ListPorts(Normal, sources);
    auto it = std::find_if(listing.begin(), listing.end(),
                           [](const PortListing& p) { return p.label == "COM7 (LC-60)"; });
    ASSERT_NE(it, listing.end());
    EXPECT_EQ(it->device, fs::canonical(slave).string());
    EXPECT_EQ(it->friendlyName, "LC-60 USB Programming Cable (COM7)");
    ResolvedPort port = ResolvePort("COM7", Normal, sources);
    EXPECT_EQ(port.device, fs::canonical(slave).string());
    EXPECT_EQ(port.cableType, LC60);
    close(master);

    // Once the terminal is gone the link dangles and the port is no longer offered.
    listing = ListPorts(Normal, sources);
    EXPECT_TRUE(std::none_of(listing.begin(), listing.end(),
                             [](const PortListing& p) { return p.label.rfind("COM7", 0) == 0; }));
}

// The adapter behind a port: ids, chip family, strings and driver from the USB
// device, the latency timer from the serial port's folder; nothing for a
// device sysfs does not know.
TEST_F(LinuxSources, AdapterFactsComeFromSysfs) {
    BuildMachine();
    const fs::path port = fs::canonical(fs::path(m_roots.sysDir) / "class" / "tty" / "ttyUSB3" / "device");
    WriteText(port / "latency_timer", "16\n");
    const fs::path driver = fs::path(m_roots.sysDir) / "bus" / "usb-serial" / "drivers" / "ftdi_sio";
    fs::create_directories(driver);
    fs::create_directory_symlink(driver, port / "driver");

    const AdapterInfo ftdi = ReadSysfsAdapter(m_roots.sysDir, Dev("ttyUSB3").string());
    EXPECT_TRUE(ftdi.found);
    EXPECT_EQ(ftdi.vendorId, "0403");
    EXPECT_EQ(ftdi.productId, "6001");
    EXPECT_EQ(ftdi.chipFamily, "FTDI");
    EXPECT_EQ(ftdi.product, "FT232R USB UART");
    EXPECT_EQ(ftdi.serialNumber, "B2");
    EXPECT_EQ(ftdi.driver, "ftdi_sio");
    EXPECT_EQ(ftdi.latencyTimerMs, 16);
    EXPECT_EQ(ftdi.latencySource,
              (fs::path(m_roots.sysDir) / "class" / "tty" / "ttyUSB3" / "device" / "latency_timer").string());

    const AdapterInfo acm = ReadSysfsAdapter(m_roots.sysDir, Dev("ttyACM0").string());
    EXPECT_TRUE(acm.found);
    EXPECT_EQ(acm.latencyTimerMs, -1);
    EXPECT_FALSE(ReadSysfsAdapter(m_roots.sysDir, Dev("ttyACM2").string()).found);
    EXPECT_FALSE(ReadSysfsAdapter(m_roots.sysDir, Dev("pts/5").string()).found);
}

TEST(PortLinkFolder, EnvironmentOrder) {
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    } saved[] = {{"TAV_PORTS_DIR", "", false}, {"XDG_CONFIG_HOME", "", false}, {"HOME", "", false}};
    for (Saved& s : saved) {
        if (const char* v = std::getenv(s.name)) s.value = v, s.set = true;
    }
    setenv("HOME", "/home/tech", 1);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("TAV_PORTS_DIR");
    EXPECT_EQ(PortLinkFolder(), "/home/tech/.config/tav/ports");
    setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(PortLinkFolder(), "/cfg/tav/ports");
    setenv("TAV_PORTS_DIR", "/run/ports", 1);
    EXPECT_EQ(PortLinkFolder(), "/run/ports");
    for (const Saved& s : saved) s.set ? setenv(s.name, s.value.c_str(), 1) : unsetenv(s.name);
}

}  // namespace
}  // namespace tav
