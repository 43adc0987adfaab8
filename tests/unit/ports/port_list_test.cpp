// The port list over fixture sources: the scan's acceptance of serial device
// texts, the tree walk, the present-device pass, ordering, limits and labels.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <ostream>
#include <vector>

#include "ports/port_list.h"
#include "ports_fixture.h"

namespace tav {

// Declared in namespace tav so gtest finds it by argument-dependent lookup and prints failing
// entries as {number, cable name}.
void PrintTo(const PortEntry& e, std::ostream* os) {
    *os << "{" << e.number << ", " << CableTypeName(e.cableType) << "}";
}

namespace {

using test::PortsFixture;
// The number stored for a port that was listed as a serial device but never identified.
constexpr int kU = PortList::kUnidentifiedNumber;

std::vector<PortEntry> EntriesOf(const PortList& list) {
    return std::vector<PortEntry>(list.Entries().begin(), list.Entries().end());
}

std::vector<std::string> LabelsOf(const PortList& list) {
    std::vector<std::string> labels;
    for (int i = 0; i < list.Count(); ++i) labels.push_back(list.Label(i));
    return labels;
}

// Runs a scan and checks that every key and the device set were closed again.
std::vector<PortEntry> ScanOf(PortsFixture& f, RunMode mode = Normal) {
    PortList list(mode, f.Shared());
    int count = list.Scan();
    // Scan's return value must equal the entry count it leaves behind.
    EXPECT_EQ(count, list.Count());
    EXPECT_EQ(f.Sources().OpenKeyCount(), 0);
    EXPECT_FALSE(f.Sources().DeviceSetOpen());
    return EntriesOf(list);
}

TEST(PortList, WorkedExample) {
    PortsFixture f;
    f.Serial("COM1").Serial("COM3").Serial("COM4").Serial("COM5");
    f.Tree("ACPI\\PNP0501\\1", "Communications Port (COM1)")
        .Tree("ACPI\\PNP0501\\2", "Communications Port (COM3)")
        .Tree("PCI\\VEN_1415&DEV_9501\\4&1", "PCI Serial Port (COM4)")
        .Tree("FTDIBUS\\VID_0403+PID_6001+A1\\0000", "LC-60 USB Programming Cable (COM5)");
    f.Device("Communications Port (COM1)")
        .Device("Communications Port (COM3)")
        .Device("PCI Serial Port (COM4)")
        .Device("LC-60 USB Programming Cable (COM5)");

    PortList list(Normal, f.Shared());
    // All four listed devices give entries, sorted by number. COM4 sits under a PCI branch and
    // gets no type, so it sorts to the end as unidentified with an empty label.
    EXPECT_EQ(list.Scan(), 4);
    EXPECT_EQ(EntriesOf(list),
              (std::vector<PortEntry>{{1, SerialPort}, {3, SerialPort}, {5, LC60}, {kU, Unidentified}}));
    EXPECT_EQ(LabelsOf(list), (std::vector<std::string>{"COM1", "COM3", "COM5 (LC-60)", ""}));
    // Indexes outside 0..Count()-1 give an empty label instead of failing.
    EXPECT_EQ(list.Label(-1), "");
    EXPECT_EQ(list.Label(4), "");
}

struct ScanCase {
    const char* name;
    RunMode mode;
    std::function<void(PortsFixture&)> build;
    std::vector<PortEntry> expected;
};

const ScanCase kScanCases[] = {
    {"no serial devices",
     Normal,
     [](PortsFixture& f) { f.Tree("ACPI\\1", "Communications Port (COM1)"); },
     {}},
    {"friendly name found: COM7",
     Normal,
     [](PortsFixture& f) { f.Serial("COM7").Tree("ACPI\\PNP0501\\7", "Communications Port (COM7)"); },
     {{7, SerialPort}}},
    {"COM1 does not take the tag of COM12",
     Normal,
     [](PortsFixture& f) { f.Serial("COM1").Serial("COM12").Tree("USB\\X\\1", "USB Serial Port (COM12)"); },
     {{12, SerialPort}, {kU, Unidentified}}},
    {"tags and value names ignore letter case",
     Normal,
     [](PortsFixture& f) {
         f.Serial("com2").Serial("COM3");
         // The lower-case tag com2 is accepted. "XFriendlyNameX" is still read as a friendly name,
         // so the value name only has to contain the word, in any letter case.
         f.Sources().AddString(PortsFixture::EnumPath("ACPI\\2"), "friendlyname", "Port (com2)");
         f.Sources().AddString(PortsFixture::EnumPath("ACPI\\3"), "XFriendlyNameX", "Port (COM3)");
     },
     {{2, SerialPort}, {3, SerialPort}}},
    {"a cable name in lower case",
     Normal,
     [](PortsFixture& f) {
         // Cable names are matched without regard to letter case.
         f.Serial("COM3").Tree("USB\\A\\1", "usb lc-60 cable (com3)").Device("usb lc-60 cable (com3)");
     },
     {{3, LC60}}},
    {"LC-40/SPECIAL in normal mode",
     Normal,
     [](PortsFixture& f) { f.Serial("COM4").Device("LC-40/SPECIAL Cable (COM4)"); },
     {{4, LC40}}},
    {"LC-40/SPECIAL in manufacturing mode",
     Manufacturing,
     [](PortsFixture& f) { f.Serial("COM4").Device("LC-40/SPECIAL Cable (COM4)"); },
     {{4, LC40S}}},
    {"LC-40/SPECIAL in dump mode",
     Dump,
     [](PortsFixture& f) { f.Serial("COM4").Device("LC-40/SPECIAL Cable (COM4)"); },
     {{4, LC40}}},
    {"LC-40/SPECIAL in shipping mode",
     Shipping,
     [](PortsFixture& f) { f.Serial("COM4").Device("LC-40/SPECIAL Cable (COM4)"); },
     {{4, LC40}}},
    {"a name with both LC-40 and LC-60",
     Normal,
     [](PortsFixture& f) { f.Serial("COM2").Device("LC-60 / LC-40 Cable (COM2)"); },
     {{2, LC40}}},
    {"skipped branches at every depth, any letter case",
     Normal,
     [](PortsFixture& f) {
         // None of these tree paths identifies its port, whatever their depth or letter case. COM4
         // gets LC60 from the device pass alone, and the other three stay unidentified.
         f.Serial("COM1").Serial("COM2").Serial("COM3").Serial("COM4");
         f.Tree("pci\\VEN_1\\1", "PCI Serial (COM1)");
         f.Tree("FTDIBUS\\Root\\1", "Serial (COM2)");
         f.Tree("ACPI\\USBSTOR\\HID\\1", "Serial (COM3)");
         f.Tree("Root\\PORTS\\4", "LC-60 Cable (COM4)").Device("LC-60 Cable (COM4)");
     },
     {{4, LC60}, {kU, Unidentified}, {kU, Unidentified}, {kU, Unidentified}}},
    {"serial device texts that are not a port",
     Normal,
     [](PortsFixture& f) {
         // Rejected texts include numbers 0 and 257, trailing text or spaces, a missing or signed
         // number, another prefix and a number too large to hold.
         for (const char* text :
              {"COM257", "COM7 ", "COM8a", "COM0", "COM", "LPT1", "COM-3", "COM99999999999999999999"}) {
             f.Serial(text);
         }
         // This value is not flagged as a string, so its bytes are not read as a port text.
         RegistryValue binary{"\\Device\\Serial9", false, {'C', 'O', 'M', '9', 0}};
         f.Sources().AddValue(PortList::kSerialCommKey, binary);
         f.Serial("COM5");
         for (int n : {5, 7, 8, 9})
             f.Tree("ACPI\\" + std::to_string(n), "Port (COM" + std::to_string(n) + ")");
     },
     {{5, SerialPort}}},
    {"device pass needs the tag closed at once and a known port",
     Normal,
     [](PortsFixture& f) {
         f.Serial("COM5").Serial("COM6").Tree("ACPI\\5", "Port (COM5)").Tree("ACPI\\6", "Port (COM6)");
         // A tag must close with ')' right after the digits, and its port must appear in the
         // serial device list (COM9 does not). A device with no name is skipped. The later LC-40
         // device for COM6 still applies.
         f.Device("LC-60 (COM5 )").Device("LC-60 (COM6").Device("LC-60 (COM9)").Device(std::nullopt);
         f.Device("LC-40 (COM6)");
     },
     {{5, SerialPort}, {6, LC40}}},
    {"device pass never sets SerialPort",
     Normal,
     [](PortsFixture& f) { f.Serial("COM2").Device("Communications Port (COM2)"); },
     {{kU, Unidentified}}},
    {"unreadable key is passed over, siblings are walked",
     Normal,
     [](PortsFixture& f) {
         f.Serial("COM1").Serial("COM2").Tree("ACPI\\1", "Port (COM1)").Tree("FTDIBUS\\2", "Port (COM2)");
         // Only the ACPI branch is unreadable. Its sibling FTDIBUS is still walked.
         f.Sources().SetUnreadable(PortsFixture::EnumPath("ACPI"));
     },
     {{2, SerialPort}, {kU, Unidentified}}},
    {"unreadable serial device list",
     Normal,
     [](PortsFixture& f) {
         f.Serial("COM1").Tree("ACPI\\1", "Port (COM1)");
         // Without the serial device list there is nothing to identify, so the scan yields no
         // entries at all.
         f.Sources().SetUnreadable(PortList::kSerialCommKey);
     },
     {}},
    {"present devices unavailable: the walk's types stay",
     Normal,
     [](PortsFixture& f) {
         f.Serial("COM1").Tree("ACPI\\1", "LC-60 (COM1)").Device("LC-60 (COM1)");
         // With no device pass, an LC-60 name found by the walk still gives only SerialPort, so
         // cable types come from the device pass.
         f.Sources().SetDeviceSetAvailable(false);
     },
     {{1, SerialPort}}},
    {"version query failed",
     Normal,
     [](PortsFixture& f) {
         f.Serial("COM1").Tree("ACPI\\1", "Port (COM1)");
         f.Sources().SetPlatformFamily(PlatformFamily::Failed);
     },
     {}},
    {"platform family other than NT and 9x",
     Normal,
     [](PortsFixture& f) {
         f.Serial("COM1").Tree("ACPI\\1", "Port (COM1)");
         f.Sources().SetPlatformFamily(PlatformFamily::Other);
     },
     {}},
    {"9x family walks Enum",
     Normal,
     [](PortsFixture& f) {
         f.Serial("COM1").Serial("COM2").Tree("ACPI\\1", "Port (COM1)");
         f.Sources().AddString("Enum\\BIOS\\2", "FriendlyName", "Port (COM2)");
         // The 9x family walks the Enum root instead of the NT path. COM1, added under the NT
         // path, is not found there.
         f.Sources().SetPlatformFamily(PlatformFamily::Win9x);
     },
     {{2, SerialPort}, {kU, Unidentified}}},
    {"a value that does not fit ends its key's walk",
     Normal,
     [](PortsFixture& f) {
         f.Serial("COM1").Serial("COM2").Serial("COM3").Serial("COM4");
         std::string key = PortsFixture::EnumPath("USB\\A");
         // 255 text bytes and the zero: 256 bytes fit.
         f.Sources().AddString(key, "FriendlyName", std::string(248, 'x') + " (COM1)");
         // A value of 257 bytes stops reading this key. The later COM2 name and the Child subkey
         // are never read, but the sibling USB\B is still walked.
         f.Sources().AddString(key, "LocationInformation", std::string(256, 'y'));  // 257 bytes
         f.Sources().AddString(key, "FriendlyName", "Port (COM2)");
         f.Sources().AddString(key + "\\Child", "FriendlyName", "Port (COM3)");
         f.Tree("USB\\B", "Port (COM4)");
     },
     {{1, SerialPort}, {4, SerialPort}, {kU, Unidentified}, {kU, Unidentified}}},
    {"a value name that does not fit ends its key's walk",
     Normal,
     [](PortsFixture& f) {
         f.Serial("COM1").Serial("COM2").Serial("COM3");
         std::string key = PortsFixture::EnumPath("USB\\A");
         f.Sources().AddString(key, std::string(255, 'n'), "x");  // 255 characters and the zero fit
         f.Sources().AddString(key, "FriendlyName", "Port (COM1)");
         // A 256-character value name stops this key before the second friendly name and before
         // its Child subkey is visited.
         f.Sources().AddString(key, std::string(256, 'n'), "x");
         f.Sources().AddString(key, "FriendlyName", "Port (COM2)");
         f.Tree("USB\\A\\Child", "Port (COM3)");
     },
     {{1, SerialPort}, {kU, Unidentified}, {kU, Unidentified}}},
    {"a subkey name that does not fit ends the subkey enumeration",
     Normal,
     [](PortsFixture& f) {
         f.Serial("COM1").Serial("COM2");
         // The 256-character subkey name stops enumeration under USB, so USB\B is not reached
         // either.
         f.Tree("USB\\" + std::string(256, 'k'), "Port (COM1)");
         f.Tree("USB\\B", "Port (COM2)");
     },
     {{kU, Unidentified}, {kU, Unidentified}}},
    {"a serial device value that does not fit ends the list",
     Normal,
     [](PortsFixture& f) {
         f.Serial("COM1");
         // A 300-character value name ends the serial list. COM2 and COM3 are never read and get
         // no entries, not even unidentified ones.
         f.Sources().AddString(PortList::kSerialCommKey, std::string(300, 'n'), "COM2");
         f.Serial("COM3");
         for (int n : {1, 2, 3}) f.Tree("ACPI\\" + std::to_string(n), "Port (COM" + std::to_string(n) + ")");
     },
     {{1, SerialPort}}},
    {"first entry with the tag wins; duplicates stay behind",
     Normal,
     [](PortsFixture& f) { f.Serial("COM3").Serial("COM3").Tree("ACPI\\3", "Port (COM3)"); },
     {{3, SerialPort}, {kU, Unidentified}}},
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class ScanCases : public testing::TestWithParam<ScanCase> {};

TEST_P(ScanCases, GiveTheirEntries) {
    PortsFixture f;
    GetParam().build(f);
    EXPECT_EQ(ScanOf(f, GetParam().mode), GetParam().expected);
}

// gtest names must be alphanumeric or underscores, so every other character of the case name is
// replaced.
INSTANTIATE_TEST_SUITE_P(PortList, ScanCases, testing::ValuesIn(kScanCases), [](const auto& testInfo) {
    std::string name;
    for (const char* c = testInfo.param.name; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

TEST(PortList, LabelsByCableType) {
    PortsFixture f;
    f.Serial("COM2").Serial("COM9").Serial("COM10").Serial("COM11");
    for (int n : {2, 9, 10, 11}) f.Tree("ACPI\\" + std::to_string(n), "Port (COM" + std::to_string(n) + ")");
    // Labels by cable type are: no suffix for plain, "(LC-40)", "(LC-40/S)" in manufacturing, and
    // "(LC-60)".
    f.Device("LC-40 (COM9)").Device("LC-40/SPECIAL (COM10)").Device("LC-60 (COM11)");
    PortList list(Manufacturing, f.Shared());
    list.Scan();
    EXPECT_EQ(LabelsOf(list),
              (std::vector<std::string>{"COM2", "COM9 (LC-40)", "COM10 (LC-40/S)", "COM11 (LC-60)"}));
}

// The serial list is read from 70 down to 1. The table fills with the first 64 (70 down to 7) and
// is then sorted, while COM1 to COM6 are dropped without unidentified entries.
TEST(PortList, KeepsAtMost64EntriesAndIgnoresFurtherDevices) {
    PortsFixture f;
    for (int n = 70; n >= 1; --n) {
        f.Serial("COM" + std::to_string(n));
        f.Tree("ACPI\\" + std::to_string(n), "Port (COM" + std::to_string(n) + ")");
    }
    std::vector<PortEntry> expected;
    for (int n = 7; n <= 70; ++n) expected.push_back({n, SerialPort});
    EXPECT_EQ(ScanOf(f), expected);
}

TEST(PortList, PassesOverKeysWhosePathDoesNotFit512Bytes) {
    // Two sibling keys deep below Enum: a path of 511 bytes fits the 512-byte
    // buffer with its zero, a path of 512 bytes does not.
    PortsFixture f;
    f.Serial("COM1").Serial("COM2");
    // The parent path grows in 200-byte segments while one more would stay under 500 bytes. The
    // last segment of each child pads it to exactly 511 or 512 bytes.
    std::string parent = PortList::kEnumRootNt;
    while (parent.size() + 1 + 200 < 500) parent += "\\" + std::string(200, 'd');
    std::string fits = parent + "\\" + std::string(511 - parent.size() - 1, 'e');
    std::string tooLong = parent + "\\" + std::string(512 - parent.size() - 1, 'f');
    ASSERT_EQ(fits.size(), 511u);
    f.Sources().AddString(fits, "FriendlyName", "Port (COM1)");
    f.Sources().AddString(tooLong, "FriendlyName", "Port (COM2)");
    EXPECT_EQ(ScanOf(f), (std::vector<PortEntry>{{1, SerialPort}, {kU, Unidentified}}));
}

TEST(PortList, TwoScansGiveTheSameListAndReplaceTheTable) {
    PortsFixture f;
    f.Serial("COM4")
        .Serial("COM1")
        .Tree("ACPI\\1", "Port (COM1)")
        .Tree("USB\\4", "LC-60 (COM4)")
        .Device("LC-60 (COM4)");
    // A second scan gives the same list, so scanning replaces the table instead of adding to it.
    PortList list(Normal, f.Shared());
    EXPECT_EQ(list.Scan(), 2);
    std::vector<PortEntry> first = EntriesOf(list);
    EXPECT_EQ(list.Scan(), 2);
    EXPECT_EQ(EntriesOf(list), first);
    EXPECT_EQ(first, (std::vector<PortEntry>{{1, SerialPort}, {4, LC60}}));

    // A scan that finds nothing leaves count 0 and a zero-filled table.
    f.Sources().SetPlatformFamily(PlatformFamily::Failed);
    EXPECT_EQ(list.Scan(), 0);
    for (int i = 0; i < PortList::kMaxEntries; ++i) EXPECT_EQ(list.Entry(i), PortEntry{});
}

}  // namespace
}  // namespace tav
