// The Linux port sources against a made-up /dev, /sys and link folder in a
// temporary directory: the numbering rule, friendly names, and a full scan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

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
    // port folder below it); the USB device folder above holds idVendor.
    void AddUsbTty(const std::string& name, const std::string& usbDevice, bool portFolder,
                   const std::map<std::string, std::string>& deviceFiles, const std::string& interfaceText) {
        AddDevice(name);
        fs::path usb = fs::path(m_roots.sysDir) / "devices" / "pci0000:00" / usbDevice;
        fs::path interface = usb / (usbDevice + ":1.0");
        fs::path target = portFolder ? interface / name : interface;
        fs::create_directories(target);
        WriteText(usb / "idVendor", "0403\n");
        WriteText(usb / "idProduct", "6001\n");
        for (const auto& [file, text] : deviceFiles) WriteText(usb / file, text);
        if (!interfaceText.empty()) WriteText(interface / "interface", interfaceText);
        fs::path classDir = fs::path(m_roots.sysDir) / "class" / "tty" / name;
        fs::create_directories(classDir);
        fs::create_directory_symlink(target, classDir / "device");
    }

    // The machine used by most cases:
    //   links: com2 -> dev/pts/5 (named "LC-60 USB Programming Cable"),
    //          com7 -> dev/ttyUSB1, com9 -> a device that is gone, com300 and
    //          COM4 (not port links)
    //   dev:   ttyS0 ttyS1 ttyS3 (ttyS2 missing), ttyUSB0 ttyUSB1, ttyACM0
    void BuildMachine() {
        AddDevice("ttyS0");
        AddDevice("ttyS1");
        AddDevice("ttyS3");
        AddDevice("pts/5");
        AddUsbTty("ttyUSB0", "1-1", true, {{"manufacturer", "Acme\n"}, {"product", "LC-40 USB Cable\n"}},
                  "LC-40 USB Cable\n");
        AddUsbTty("ttyUSB1", "1-2", true, {{"manufacturer", "FTDI"}, {"product", "FT232R USB UART"}}, "");
        AddUsbTty("ttyACM0", "2-1", false, {}, "");
        fs::create_symlink(Dev("pts/5"), Link("com2"));
        WriteText(Link("com2.name"), "LC-60 USB Programming Cable\nsecond line\n");
        fs::create_symlink(Dev("ttyUSB1"), Link("com7"));
        WriteText(Link("com7.name"), "ignored: the USB strings come first\n");
        fs::create_symlink(Dev("gone"), Link("com9"));
        fs::create_symlink(Dev("ttyS3"), Link("com300"));
        fs::create_symlink(Dev("ttyS3"), Link("COM4"));
    }

    fs::path m_root;
    LinuxPortRoots m_roots;
};

TEST_F(LinuxSources, NumberingRuleAndFriendlyNames) {
    BuildMachine();
    std::vector<LinuxPort> ports = DiscoverLinuxPorts(m_roots);
    auto canonical = [&](const std::string& name) { return fs::canonical(Dev(name)).string(); };
    struct {
        int number;
        std::string device;
        std::string friendlyName;
    } expected[] = {
        {1, canonical("ttyS0"), "Communications Port (COM1)"},
        {2, canonical("pts/5"), "LC-60 USB Programming Cable (COM2)"},
        {3, canonical("ttyS1"), "Communications Port (COM3)"},
        {4, canonical("ttyUSB0"), "Acme LC-40 USB Cable (COM4)"},
        {5, canonical("ttyACM0"), "Communications Port (COM5)"},
        {7, canonical("ttyUSB1"), "FTDI FT232R USB UART (COM7)"},
    };
    ASSERT_EQ(ports.size(), std::size(expected));
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].number, expected[i].number);
        EXPECT_EQ(ports[i].device, expected[i].device);
        EXPECT_EQ(ports[i].friendlyName, expected[i].friendlyName);
    }
}

TEST_F(LinuxSources, ScanShowsCablesAndFollowsTheMachine) {
    BuildMachine();
    auto sources = std::make_shared<LinuxPortSources>(m_roots);
    PortList list(Normal, sources);
    ASSERT_EQ(list.Scan(), 6);
    std::vector<std::string> labels;
    for (int i = 0; i < list.Count(); ++i) labels.push_back(list.Label(i));
    EXPECT_EQ(labels, (std::vector<std::string>{"COM1", "COM2 (LC-60)", "COM3", "COM4 (LC-40)", "COM5", "COM7"}));

    // Every scan looks again: a link removed and one added (a sim that
    // stopped, another that started).
    fs::remove(Link("com2"));
    AddDevice("pts/8");
    fs::create_symlink(Dev("pts/8"), Link("com12"));
    WriteText(Link("com12.name"), "  LC-40/SPECIAL Cable  \r\n");
    ASSERT_EQ(list.Scan(), 6);
    EXPECT_EQ(list.Label(1), "COM2");  // ttyS1 moves down to the free number
    EXPECT_EQ(list.Label(5), "COM12 (LC-40)");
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

    EXPECT_EQ(ResolvePort(Dev("ttyUSB0").string(), Normal, sources).cableType, LC40);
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
    auto it = std::find_if(listing.begin(), listing.end(), [](const PortListing& p) { return p.label == "COM7 (LC-60)"; });
    ASSERT_NE(it, listing.end());
    EXPECT_EQ(it->device, fs::canonical(slave).string());
    EXPECT_EQ(it->friendlyName, "LC-60 USB Programming Cable (COM7)");
    ResolvedPort port = ResolvePort("COM7", Normal, sources);
    EXPECT_EQ(port.device, fs::canonical(slave).string());
    EXPECT_EQ(port.cableType, LC60);
    close(master);

    // Once the terminal is gone the link dangles and the port is no longer offered.
    listing = ListPorts(Normal, sources);
    EXPECT_TRUE(std::none_of(listing.begin(), listing.end(), [](const PortListing& p) { return p.label.rfind("COM7", 0) == 0; }));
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
