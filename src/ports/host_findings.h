#pragma once
// What on this PC gets between TAV and a programming cable, as the cable
// check names it: each finding says what was found and what to do.
//
//  Linux   modemmanager  ModemManager runs and the adapter is not marked
//                        ID_MM_DEVICE_IGNORE in udev's database: it probes
//                        the port with AT commands;
//          brltty        brltty is installed and one of its udev rules (not
//                        masked by a rule of the same name in /etc or /run)
//                        names the adapter's vendor and product: it takes
//                        the port;
//          autosuspend   the adapter's USB device has power/control "auto";
//  Windows selective-suspend  the adapter's USB device may be suspended;
//          driver        the PL2303 driver refuses the adapter's chip;
//          latency       the latency timer is above 2 ms;
//  both    holder        another program holds the port;
//          access        this user may not open the port.
//
// A fact that cannot be read is no finding: a clean PC has none. Every file
// is read only when it is a regular file, and no further than a bound.
#include <string>
#include <vector>

#include "ports/adapter_info.h"
#include "ports/port_sources.h"

namespace tav {

struct HostFinding {
    std::string kind;
    std::string text;  // what was found
    std::string fix;   // what to do
};

// Where the Linux facts are read: a folder standing for "/" (proc,
// run/udev/data, the udev rules folders, brltty's program) and the sysfs
// root. Tests point both at fixture trees.
struct LinuxHostRoots {
    std::string root = "/";
    std::string sysDir = "/sys";
};

// "/" unless TAV_HOST_ROOT names another folder; sysfs as SysfsRoot().
LinuxHostRoots HostRootsFromEnvironment();

// The Linux findings for the serial device `device` (as the port opens it)
// with `adapter` behind it.
std::vector<HostFinding> LinuxHostFindings(const LinuxHostRoots& roots, const std::string& device,
                                           const AdapterInfo& adapter);

// A udev rule's line names this adapter: ATTRS{idVendor} and
// ATTRS{idProduct} (or ATTR, SYSFS) equal to the ids, or ENV{PRODUCT} whose
// pattern begins with "<vendor>/<product>/" in the kernel's form (hex, no
// leading zeros). Comments name nothing.
bool UdevRuleNamesAdapter(const std::string& line, const std::string& vendorId, const std::string& productId);

// The Windows findings for COM port `portNumber` from the registry the port
// sources read (the device tree under SYSTEM\CurrentControlSet\Enum and the
// USB hub service's settings).
std::vector<HostFinding> WindowsHostFindings(PortSources& sources, int portNumber,
                                             const AdapterInfo& adapter);

// Another program holds the port (`pid` 0 when the system did not tell which).
HostFinding HolderFinding(const std::string& port, int pid, const std::string& process);
// This user may not open the device; `group` owns it (empty when none applies).
HostFinding AccessFinding(const std::string& device, const std::string& group);

// The findings of this machine's platform for the port, holder and access
// aside (the check adds those from opening the port).
std::vector<HostFinding> ReadHostFindings(PortSources& sources, int portNumber, const std::string& device,
                                          const AdapterInfo& adapter);

}  // namespace tav
