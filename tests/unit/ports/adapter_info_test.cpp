// The adapter of a COM port as the Windows device tree shows it, read through
// port sources held in memory; the chip families.
#include <gtest/gtest.h>

#include "ports/adapter_info.h"
#include "ports/memory_port_sources.h"
#include "ports/port_list.h"

namespace tav {
namespace {

// Each key is matched by its Device Parameters PortName, so port 7 finds the FTDI key and port 3
// the CP210x key. The device with no parameters matches no port.
TEST(AdapterInfo, ReadFromTheRegistryByPortName) {
    MemoryPortSources sources;
    const std::string root = PortList::kEnumRootNt;
    // An FTDI cable on its own bus driver, a CP210x on the USB bus, and a
    // device without parameters.
    const std::string ftdi = root + "\\FTDIBUS\\VID_0403+PID_6001+A600XYZA\\0000";
    sources.AddString(ftdi, "Service", "FTSER2K");
    sources.AddString(ftdi, "DeviceDesc", "@oem5.inf,%usbserialport%;USB Serial Port");
    sources.AddString(ftdi, "Mfg", "@oem5.inf,%ftdi%;FTDI");
    sources.AddString(ftdi + "\\Device Parameters", "PortName", "COM7");
    sources.AddDword(ftdi + "\\Device Parameters", "LatencyTimer", 16);
    const std::string silabs = root + "\\USB\\VID_10C4&PID_EA60\\0001";
    sources.AddString(silabs, "Service", "silabser");
    sources.AddString(silabs + "\\Device Parameters", "PortName", "COM3");
    sources.AddKey(root + "\\ROOT\\LEGACY_BEEP\\0000");

    const AdapterInfo a = ReadAdapterFromRegistry(sources, 7);
    EXPECT_TRUE(a.found);
    EXPECT_EQ(a.vendorId, "0403");
    EXPECT_EQ(a.productId, "6001");
    EXPECT_EQ(a.chipFamily, "FTDI");
    // The instance id "A600XYZA" loses its trailing 'A' here, while the CP210x serial below is its
    // whole instance folder name.
    EXPECT_EQ(a.serialNumber, "A600XYZ");
    EXPECT_EQ(a.driver, "FTSER2K");
    // Indirect strings such as "@oem5.inf,%ftdi%;FTDI" give only the text after the ';'.
    EXPECT_EQ(a.product, "USB Serial Port");
    EXPECT_EQ(a.manufacturer, "FTDI");
    EXPECT_EQ(a.latencyTimerMs, 16);
    EXPECT_EQ(a.latencySource, "HKLM\\" + ftdi + "\\Device Parameters");

    const AdapterInfo b = ReadAdapterFromRegistry(sources, 3);
    EXPECT_TRUE(b.found);
    EXPECT_EQ(b.chipFamily, "CP210x");
    EXPECT_EQ(b.serialNumber, "0001");
    // With no LatencyTimer value, latencyTimerMs is -1.
    EXPECT_EQ(b.latencyTimerMs, -1);

    EXPECT_FALSE(ReadAdapterFromRegistry(sources, 4).found);
    // Zero open keys afterwards means every key the reads opened was closed again, including on
    // the not-found path for port 4.
    EXPECT_EQ(sources.OpenKeyCount(), 0);
}

TEST(AdapterInfo, ChipFamilies) {
    struct Case {
        const char* vendor;
        const char* product;
        const char* driver;
        const char* family;
    };
    // Ids match regardless of case (10c4 and EA60). An unknown id pair can still be named by its
    // driver, as ch341 is. Unknown ids with no known driver, including cdc_acm, give an empty
    // family.
    for (const Case c : {Case{"0403", "6015", "", "FTDI"}, Case{"10c4", "EA60", "", "CP210x"},
                         Case{"1a86", "7523", "", "CH340"}, Case{"067b", "2303", "", "PL2303"},
                         Case{"1234", "5678", "ch341", "CH340"}, Case{"10c4", "8a2a", "", ""},
                         Case{"", "", "cdc_acm", ""}}) {
        SCOPED_TRACE(std::string(c.vendor) + ":" + c.product + " " + c.driver);
        EXPECT_EQ(ChipFamilyOf(c.vendor, c.product, c.driver), c.family);
    }
}

}  // namespace
}  // namespace tav
