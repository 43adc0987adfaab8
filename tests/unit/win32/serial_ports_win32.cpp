// The Windows serial device and port sources, run under Windows or Wine. The
// write through a real port is the end-to-end test (tests/wine); here: what
// happens without a port, and the port sources against the registry.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ports/port_list.h"
#include "ports/port_sources.h"
#include "serial/comm_device.h"
#include "serial/comm_port.h"

namespace tav {
namespace {

// No COM port 250 on a test machine.
constexpr int kAbsentPort = 250;

TEST(Win32CommDevice, AbsentPortDoesNotOpenAndClosedDeviceRefusesEverything) {
    auto device = MakePlatformCommDevice(nullptr);
    EXPECT_FALSE(device->Open(kAbsentPort));
    EXPECT_FALSE(device->IsOpen());
    LineState state;
    std::uint8_t byte = 0;
    EXPECT_FALSE(device->GetLineState(state));
    EXPECT_FALSE(device->SetLineState(state));
    EXPECT_FALSE(device->SetEventMask(CommPort::kEventMask));
    EXPECT_FALSE(device->SetTimeouts(CommPort::kOpenTimeouts));
    EXPECT_FALSE(device->Purge(CommPort::kPurgeAll));
    EXPECT_FALSE(device->Escape(EscapeCode::SetDtr));
    EXPECT_EQ(device->ReadByte(&byte).status, ByteRead::Status::Failed);
    EXPECT_EQ(device->Write(&byte, 1), 0);
    EXPECT_FALSE(device->Close());

    // A resolver that knows no such port: nothing is opened.
    auto resolved = MakePlatformCommDevice([](int) { return std::string(); });
    EXPECT_FALSE(resolved->Open(1));
}

// The registry as the sources read it: the serial device list holds text
// values (with their zero byte), enumeration ends with NoMoreItems, and every
// opened key is released.
TEST(Win32PortSources, ReadTheSerialDeviceListAndTheDeviceTree) {
    auto sources = MakeSystemPortSources();
    EXPECT_EQ(sources->GetPlatformFamily(), PlatformFamily::NT);

    KeyHandle key = 0;
    if (sources->OpenKey(PortList::kSerialCommKey, &key) == SourceResult::Success) {
        for (std::uint32_t i = 0;; ++i) {
            RegistryValue value;
            const SourceResult r = sources->EnumValue(key, i, &value);
            if (r == SourceResult::NoMoreItems) break;
            ASSERT_EQ(r, SourceResult::Success);
            if (value.isString) {
                ASSERT_FALSE(value.data.empty());
                EXPECT_EQ(value.data.back(), 0);
            }
        }
        sources->CloseKey(key);
    }
    EXPECT_EQ(sources->OpenKey("HARDWARE\\DEVICEMAP\\NO_SUCH_KEY", &key), SourceResult::Failed);

    ASSERT_EQ(sources->OpenKey(PortList::kEnumRootNt, &key), SourceResult::Success);
    std::vector<std::string> names;
    for (std::uint32_t i = 0;; ++i) {
        std::string name;
        const SourceResult r = sources->EnumSubKey(key, i, &name);
        if (r != SourceResult::Success) {
            EXPECT_EQ(r, SourceResult::NoMoreItems);
            break;
        }
        names.push_back(name);
    }
    sources->CloseKey(key);
    EXPECT_FALSE(names.empty());

    ASSERT_TRUE(sources->OpenDeviceSet());
    int devices = 0;
    for (std::uint32_t i = 0; i < 10000; ++i) {
        std::string name;
        if (sources->EnumDevice(i, &name) == DeviceResult::End) break;
        ++devices;
    }
    sources->CloseDeviceSet();
    EXPECT_GT(devices, 0);
}

// Every port the scan offers opens through its device path, and the names
// the user may type map back to it.
TEST(Win32PortSources, EveryListedPortHasItsDevicePath) {
    auto sources = MakeSystemPortSources();
    PortList list(Normal, sources);
    const int count = list.Scan();
    for (int i = 0; i < count; ++i) {
        const PortEntry entry = list.Entry(i);
        if (entry.cableType == Unidentified) continue;
        const std::string path = sources->DevicePath(entry.number);
        EXPECT_EQ(path, "\\\\.\\COM" + std::to_string(entry.number));
        EXPECT_EQ(sources->PortNumberOfDevice(path), entry.number);
        EXPECT_EQ(sources->PortNumberOfDevice("com" + std::to_string(entry.number)), entry.number);
    }
    EXPECT_EQ(sources->DevicePath(kAbsentPort), "");
    EXPECT_EQ(sources->DevicePath(0), "");
    EXPECT_EQ(sources->DevicePath(257), "");
    for (const char* text : {"COM0", "COM", "COM7x", "\\\\.\\COM", "LPT1", ""})
        EXPECT_EQ(sources->PortNumberOfDevice(text), 0) << text;
}

}  // namespace
}  // namespace tav
