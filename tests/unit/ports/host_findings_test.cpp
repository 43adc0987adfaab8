// The host findings that need no Linux tree: which udev rule lines name an
// adapter, and the Windows findings from a registry held in memory.
#include <gtest/gtest.h>

#include "ports/host_findings.h"
#include "ports/memory_port_sources.h"
#include "ports/port_list.h"

namespace tav {
namespace {

// An ENV{PRODUCT} line must match the vendor without its leading zero and the product exactly;
// 1403 and 6010 fail. Attribute lines need both idVendor and idProduct, with ATTR or ATTRS, and a
// vendor alone is not enough. Commented lines, even after leading spaces, and empty lines never
// match.
TEST(HostFindings, UdevRuleLinesThatNameAnAdapter) {
    const struct {
        const char* line;
        bool names;
    } cases[] = {
        {"ENV{PRODUCT}==\"403/6001/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"ht\", GOTO=\"brltty_usb_run\"", true},
        {"ENV{PRODUCT}==\"403/6010/*\", GOTO=\"brltty_usb_run\"", false},
        {"ENV{PRODUCT}==\"1403/6001/*\", GOTO=\"brltty_usb_run\"", false},
        {"SUBSYSTEM==\"usb\", ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", RUN+=\"x\"", true},
        {"ATTR{idVendor}==\"0403\", ATTR{idProduct}==\"6001\"", true},
        {"ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6015\"", false},
        {"ATTRS{idVendor}==\"0403\"", false},
        {"# ENV{PRODUCT}==\"403/6001/*\"", false},
        {"  # ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\"", false},
        {"", false},
    };
    // The ids are passed with the leading zero kept ("0403"); matching the ENV{PRODUCT} form has
    // to drop it.
    for (const auto& c : cases) EXPECT_EQ(UdevRuleNamesAdapter(c.line, "0403", "6001"), c.names) << c.line;
}

// The defaults describe a clean PC: an FTDI adapter with a 1 ms latency timer and no
// SelectiveSuspendEnabled value.
struct WindowsHost {
    const char* chip = "FTDI";
    const char* description = "USB Serial Port";
    int latencyMs = 1;
    int selectiveSuspend = -1;         // the USB device's SelectiveSuspendEnabled; -1 none
    bool otherDeviceSuspends = false;  // another adapter of the same ids has it on
    bool disabledForAllUsb = false;
};

std::vector<std::string> KindsOn(const WindowsHost& h) {
    MemoryPortSources sources;
    const std::string root = PortList::kEnumRootNt;
    const std::string usb = root + "\\USB\\VID_0403&PID_6001";
    // The adapter's own key always exists, so a missing value is tested apart from a missing key.
    sources.AddKey(usb + "\\A600XYZ\\Device Parameters");
    if (h.selectiveSuspend >= 0)
        sources.AddDword(usb + "\\A600XYZ\\Device Parameters", "SelectiveSuspendEnabled",
                         std::uint32_t(h.selectiveSuspend));
    // This key sits under a different serial; only the key matching adapter.serialNumber counts.
    if (h.otherDeviceSuspends)
        sources.AddDword(usb + "\\B700ABC\\Device Parameters", "SelectiveSuspendEnabled", 1);
    // The service-wide DisableSelectiveSuspend overrules a device that has selective suspend on.
    if (h.disabledForAllUsb)
        sources.AddDword("SYSTEM\\CurrentControlSet\\Services\\USB", "DisableSelectiveSuspend", 1);
    AdapterInfo adapter;
    adapter.found = true;
    adapter.vendorId = "0403";
    adapter.productId = "6001";
    adapter.serialNumber = "A600XYZ";
    adapter.chipFamily = h.chip;
    adapter.product = h.description;
    adapter.latencyTimerMs = h.latencyMs;
    std::vector<std::string> kinds;
    // The findings are for port 7, and each must carry both a text and a fix.
    for (const HostFinding& f : WindowsHostFindings(sources, 7, adapter)) {
        EXPECT_FALSE(f.text.empty());
        EXPECT_FALSE(f.fix.empty());
        kinds.push_back(f.kind);
    }
    // Every registry key the findings open must be closed again before they return.
    EXPECT_EQ(sources.OpenKeyCount(), 0);
    return kinds;
}

TEST(HostFindings, WindowsFindingsFromTheRegistry) {
    // The phased-out text sits in the adapter's product description, and only there does it raise
    // the "driver" finding.
    const char* phasedOut = "PL2303HXA PHASED OUT SINCE 2012. PLEASE CONTACT YOUR SUPPLIER.";
    const struct {
        const char* name;
        WindowsHost host;
        std::vector<std::string> kinds;
    } cases[] = {
        {"a clean PC", {}, {}},
        {"selective suspend off for the device", {.selectiveSuspend = 0}, {}},
        {"selective suspend on", {.selectiveSuspend = 1}, {"selective-suspend"}},
        {"on only for another adapter of the same ids", {.otherDeviceSuspends = true}, {}},
        {"on, but disabled for every USB device", {.selectiveSuspend = 1, .disabledForAllUsb = true}, {}},
        {"a phased-out PL2303", {.chip = "PL2303", .description = phasedOut}, {"driver"}},
        {"a current PL2303", {.chip = "PL2303", .description = "Prolific USB-to-Serial Comm Port"}, {}},
        {"latency timer 16 ms", {.latencyMs = 16}, {"latency"}},
        {"latency timer 2 ms", {.latencyMs = 2}, {}},
        {"all three",
         {.chip = "PL2303", .description = phasedOut, .latencyMs = 16, .selectiveSuspend = 1},
         {"selective-suspend", "driver", "latency"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KindsOn(c.host), c.kinds);
    }
}

}  // namespace
}  // namespace tav
