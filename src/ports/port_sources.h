#pragma once
// The four inputs of port discovery, in the shape the platform gives them:
//
//  - the serial device list and the device tree: a read-only registry under
//    HKEY_LOCAL_MACHINE ("HARDWARE\DEVICEMAP\SERIALCOMM", and
//    "SYSTEM\CurrentControlSet\Enum" or "Enum"), reached by OpenKey, EnumValue,
//    EnumSubKey and CloseKey with their result codes;
//  - the present devices of all classes with their friendly names;
//  - the platform family.
//
// A source reports what it has; the rules that decide what the scan does with
// it (the 256-byte name and data buffers, which failures end an enumeration,
// the tags and cable names) live in PortList, once for every platform.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tav {

// Result of a registry-like call.
enum class SourceResult : int {
    Success = 0,
    MoreData,     // a name or the data did not fit the caller's buffer
    NoMoreItems,  // the index has passed the last item
    Failed,       // any other failure: missing key, no access, ...
};

// One value of a key. Text values (REG_SZ) carry their text and its
// terminating zero byte in data, as the registry stores them.
struct RegistryValue {
    std::string name;
    bool isString = false;
    std::vector<unsigned char> data;
};

// Outcome of asking the present-device set for device `index`.
enum class DeviceResult : int {
    Named = 0,       // the device has a friendly name
    NoFriendlyName,  // the device exists, but has no friendly name (or it could not be read)
    End,             // no device with this index: the enumeration is over
};

enum class PlatformFamily : int {
    NT = 0,
    Win9x,
    Other,
    Failed,  // the version query failed
};

using KeyHandle = std::uintptr_t;

class PortSources {
  public:
    // Buffers the scan reads names and data into. A name fits when it and its
    // terminating zero fit kNameBufferSize; data fits when it is at most
    // kDataBufferSize bytes. A source with fixed buffers of these sizes
    // returns MoreData itself; a source without buffers returns the whole
    // item and the scan applies the same rule.
    static constexpr std::size_t kNameBufferSize = 256;
    static constexpr std::size_t kDataBufferSize = 256;

    virtual ~PortSources() = default;

    // Registry, read-only. `path` is relative to HKEY_LOCAL_MACHINE, parts
    // separated by backslashes. Every key opened with Success is closed once.
    virtual SourceResult OpenKey(const std::string& path, KeyHandle* key) = 0;
    virtual SourceResult EnumValue(KeyHandle key, std::uint32_t index, RegistryValue* value) = 0;
    virtual SourceResult EnumSubKey(KeyHandle key, std::uint32_t index, std::string* name) = 0;
    virtual void CloseKey(KeyHandle key) = 0;

    // Present devices of all classes. OpenDeviceSet returns false when the
    // set is not available; after a true it is closed once with CloseDeviceSet.
    // `friendlyName` is read up to its first zero byte.
    virtual bool OpenDeviceSet() = 0;
    virtual DeviceResult EnumDevice(std::uint32_t index, std::string* friendlyName) = 0;
    virtual void CloseDeviceSet() = 0;

    virtual PlatformFamily GetPlatformFamily() = 0;

    // The device the serial layer opens for COM port `number` ("/dev/ttyUSB0",
    // "\\.\COM7"); empty when the platform has no such port. A source that
    // looks at the machine once per scan answers from its last look.
    virtual std::string DevicePath(int number) = 0;

    // The COM number behind the device `path`, or 0 when no port uses it.
    virtual int PortNumberOfDevice(const std::string& path) = 0;
};

// The sources of this machine (the Linux or the Windows implementation).
std::shared_ptr<PortSources> MakeSystemPortSources();

}  // namespace tav
