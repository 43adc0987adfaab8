// --port arguments to devices and cable types, over fixture sources.
#include <gtest/gtest.h>

#include "ports/port_resolve.h"
#include "ports_fixture.h"

namespace tav {
namespace {

// ParsePortName takes "COM" in any case or bare digits, allows leading zeros, and returns -1 for
// anything else, including trailing spaces and signs. Numbers above 256 still parse; an
// overflowing one gives kNoSuchPortNumber.
TEST(PortResolve, ParsePortName) {
    struct {
        const char* text;
        int number;
    } cases[] = {{"COM1", 1},        {"com7", 7},   {"Com256", 256},
                 {"7", 7},           {"COM07", 7},  {"COM257", 257},
                 {"COM0", 0},        {"0", 0},      {"COM99999999999", kNoSuchPortNumber},
                 {"COM", -1},        {"", -1},      {"COM7 ", -1},
                 {"/dev/ttyS0", -1}, {"XCOM7", -1}, {"COM-1", -1},
                 {"7a", -1}};
    for (const auto& c : cases) EXPECT_EQ(ParsePortName(c.text), c.number) << c.text;
}

TEST(PortResolve, PortNamesAndDevicePaths) {
    test::PortsFixture f;
    f.Serial("COM3").Serial("COM4").Serial("COM6");
    // COM3's device name makes it LC40 in Normal mode and LC40S in Manufacturing mode. COM4's port
    // name makes it SerialPort, and COM6, with no tree entry, stays Unidentified.
    f.Tree("USB\\3", "LC-40/SPECIAL Cable (COM3)").Device("LC-40/SPECIAL Cable (COM3)");
    f.Tree("ACPI\\4", "Communications Port (COM4)");
    // A device path given as the argument is mapped back to its number, so "/dev/ttyUSB0" resolves
    // to 3. A path not in the list passes through with number 0.
    f.Sources().SetDevicePath(3, "/dev/ttyUSB0");
    f.Sources().SetDevicePath(4, "/dev/ttyS0");
    f.Sources().SetDevicePath(6, "/dev/ttyS1");  // present, but the list does not know it

    struct {
        const char* argument;
        RunMode mode;
        bool ok;
        const char* device;
        int number;
        int cableType;
    } cases[] = {
        {"COM3", Normal, true, "/dev/ttyUSB0", 3, LC40},
        {"com3", Manufacturing, true, "/dev/ttyUSB0", 3, LC40S},
        {"COM4", Normal, true, "/dev/ttyS0", 4, SerialPort},
        {"COM6", Normal, true, "/dev/ttyS1", 6, Unidentified},
        {"/dev/ttyUSB0", Normal, true, "/dev/ttyUSB0", 3, LC40},
        {"/dev/pts/9", Normal, true, "/dev/pts/9", 0, Unidentified},
        {"4", Normal, true, "/dev/ttyS0", 4, SerialPort},
        {"COM9", Normal, false, "", 0, Unidentified},
        {"COM0", Normal, false, "", 0, Unidentified},
        {"COM257", Normal, false, "", 0, Unidentified},
        {"", Normal, false, "", 0, Unidentified},
    };
    for (const auto& c : cases) {
        ResolvedPort port = ResolvePort(c.argument, c.mode, f.Shared());
        EXPECT_EQ(port.ok, c.ok) << c.argument;
        // A resolution succeeds exactly when its error text is empty.
        EXPECT_EQ(port.ok, port.error.empty()) << c.argument;
        if (!port.ok) continue;
        EXPECT_EQ(port.device, c.device) << c.argument;
        EXPECT_EQ(port.number, c.number) << c.argument;
        EXPECT_EQ(port.cableType, c.cableType) << c.argument;
    }
    // COM0 and COM257 parse but are reported like COM9, as not present, with the argument as
    // typed.
    for (const char* absent : {"COM9", "COM0", "COM257"}) {
        EXPECT_NE(ResolvePort(absent, Normal, f.Shared()).error.find(std::string(absent) + " is not present"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace tav
