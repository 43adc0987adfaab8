#pragma once
// Port sources on Linux. COM numbers are given by this rule:
//
//  1. The link folder ($TAV_PORTS_DIR, else $XDG_CONFIG_HOME/tav/ports, else
//     ~/.config/tav/ports) holds links com1 ... com256, each pointing at a
//     device; each link whose target exists is that COM port.
//  2. A USB serial device seen before takes the number remembered for its
//     stable identity (its /dev/serial/by-id name, else its USB vendor,
//     product, serial number and interface) in the file kRememberedPortsFile
//     of the same folder. A remembered number stays reserved while its device
//     is away.
//  3. The other devices take the lowest free numbers: /dev/ttyS* where a real
//     UART is behind it (the kernel knows its UART type, or it hangs off a
//     driver other than the generic placeholder), then every /dev/ttyUSB* and
//     /dev/ttyACM* present, each series in number order with no stop at a gap.
//     A USB serial device numbered here for the first time is remembered (the
//     file is replaced atomically). The file is read only when it is a plain
//     file of at most 1 MiB, never through a link and without waiting; a file
//     that is not is ignored and said once (a damaged one is rebuilt). A device a link already names is not
//     numbered twice.
//
// Friendly names: a USB adapter's manufacturer, product and interface strings
// from sysfs; else, for a link, the first line of the text comN.name beside it;
// else "Communications Port". Each carries its "(COMn)" tag. The device tree
// and the present devices are built from these names, so the scan classifies
// them exactly as it does on Windows. The machine is looked at afresh on every
// scan.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ports/adapter_info.h"
#include "ports/memory_port_sources.h"

namespace tav {

struct LinuxPortRoots {
    std::string devDir = "/dev";
    std::string sysDir = "/sys";
    std::string linkDir;  // empty: PortLinkFolder()
};

struct LinuxPort {
    int number = 0;            // COM number 1..256
    std::string device;        // the device, as a canonical path
    std::string link;          // the comN link, empty for a numbered series device
    std::string bus;           // device tree branch: "USB", "LINK" or "SERIAL"
    std::string instance;      // key path below the bus
    std::string friendlyName;  // with its "(COMn)" tag
};

// The file of remembered USB serial devices in the link folder: one line per
// identity, "COMn", a tab, the identity.
inline constexpr const char* kRememberedPortsFile = "usb-ports";
// Comment lines (#) and empty lines are passed over; every other line that
// is not "COMn<TAB>identity" counts in *damagedLines (when given).
std::map<std::string, int> ParseRememberedPorts(const std::string& text, int* damagedLines = nullptr);
std::string FormatRememberedPorts(const std::map<std::string, int>& remembered);

// The link folder of this user: $TAV_PORTS_DIR when set and not empty, else
// $XDG_CONFIG_HOME/tav/ports, else $HOME/.config/tav/ports.
std::string PortLinkFolder();

// The first line of a comN.name text is cut to this many bytes, so that the
// tagged name always fits the 256-byte buffer of the scan.
constexpr std::size_t kMaxDeviceNameLength = 240;

// The ports of the machine in ascending COM number.
std::vector<LinuxPort> DiscoverLinuxPorts(const LinuxPortRoots& roots);

// The USB serial adapter behind `device` as sysfs under sysDir shows it:
// <sysDir>/class/tty/<name>/device is the serial port of the adapter (where
// ftdi_sio keeps latency_timer), its driver, and up the tree the USB device
// with idVendor, idProduct and its strings.
AdapterInfo ReadSysfsAdapter(const std::string& sysDir, const std::string& device);

// The registry tree and device set that show `ports` to the scan.
void FillPortSources(const std::vector<LinuxPort>& ports, MemoryPortSources* sources);

class LinuxPortSources : public PortSources {
  public:
    explicit LinuxPortSources(LinuxPortRoots roots = {});

    // Opening the serial device list starts every scan; it takes a fresh look
    // at the machine.
    SourceResult OpenKey(const std::string& path, KeyHandle* key) override;
    SourceResult EnumValue(KeyHandle key, std::uint32_t index, RegistryValue* value) override;
    SourceResult EnumSubKey(KeyHandle key, std::uint32_t index, std::string* name) override;
    void CloseKey(KeyHandle key) override;
    bool OpenDeviceSet() override;
    DeviceResult EnumDevice(std::uint32_t index, std::string* friendlyName) override;
    void CloseDeviceSet() override;
    PlatformFamily GetPlatformFamily() override { return PlatformFamily::NT; }
    // Both answer from the last look at the machine (the last scan), so that a
    // device and the names of the same scan belong together; they look first
    // when there has been no look yet.
    std::string DevicePath(int number) override;
    int PortNumberOfDevice(const std::string& path) override;

    // The ports found by the last look at the machine.
    const std::vector<LinuxPort>& Ports() const { return m_ports; }
    void Refresh();

  private:
    // A fresh look, unless a key or the device set is open.
    void RefreshIfIdle();

    LinuxPortRoots m_roots;
    std::vector<LinuxPort> m_ports;
    std::unique_ptr<MemoryPortSources> m_memory;
    bool m_looked = false;
};

}  // namespace tav
