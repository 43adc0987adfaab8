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

#include "ports/adapter_info.h"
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

// The FTDI driver keeps a port's latency timer in its device's "Device
// Parameters" key. A test device is put into the registry, read through the
// system's port sources, and removed again.
TEST(Win32PortSources, AdapterLatencyTimerFromTheDeviceParameters) {
    const char* bus = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+TAVTEST9A";
    const std::string instance = std::string(bus) + "\\0000";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (instance + "\\Device Parameters").c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char port[] = "COM231";
    const DWORD latency = 16;
    RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port);
    RegSetValueExA(key, "LatencyTimer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&latency),
                   sizeof latency);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, instance.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const char service[] = "FTSER2K";
    RegSetValueExA(key, "Service", 0, REG_SZ, reinterpret_cast<const BYTE*>(service), sizeof service);
    RegCloseKey(key);

    auto sources = MakeSystemPortSources();
    const AdapterInfo info = ReadPortAdapter(*sources, 231, "\\\\.\\COM231");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, bus);
    EXPECT_TRUE(info.found);
    EXPECT_EQ(info.chipFamily, "FTDI");
    EXPECT_EQ(info.driver, "FTSER2K");
    EXPECT_EQ(info.serialNumber, "TAVTEST9");
    EXPECT_EQ(info.latencyTimerMs, 16);
    EXPECT_FALSE(ReadPortAdapter(*sources, 232, "\\\\.\\COM232").found);
}

}  // namespace
}  // namespace tav
