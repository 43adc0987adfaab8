#pragma once
// From what a user types as a port to what the serial layer opens.
//
//   --port COM7         the device behind COM port 7 (on Linux by the port
//   --port 7            numbering rule, on Windows "\\.\COM7"), with the cable
//                       type that the port list gives COM port 7, both from
//                       one scan;
//   --port /dev/ttyUSB0 the device itself, with the cable type of the COM port
//                       that uses this device, if any.
//
// A port the list does not know has the cable type Unidentified, which a write
// handles as a plain port (LC-20 handling).
#include <memory>
#include <string>

#include "app/run_mode.h"
#include "ports/port_list.h"
#include "ports/port_sources.h"

namespace tav {

struct ResolvedPort {
    bool ok = false;
    std::string device;            // what the serial layer opens
    int number = 0;                // the COM number; 0 for a device no port uses
    int cableType = Unidentified;  // of the port list's entry for that port
    std::string error;             // why it failed, when !ok
};

// A port named by its number: "COMn" in any letter case, or the digits alone
// ("7" is COM7). Gives n, also when n lies outside 1..256 (a port that cannot
// exist: 0, or at most kNoSuchPortNumber for anything larger); -1 for any
// other text, which names a device.
inline constexpr int kNoSuchPortNumber = 99999;
int ParsePortName(const std::string& text);

// Resolves a --port argument with the given sources; the device and the cable
// type come from one scan in `mode`. A port named by a number that is not
// present (COM0, COM99, COM257) fails with a message that names it; an empty
// argument fails; any other text is taken as a device path.
ResolvedPort ResolvePort(const std::string& portArgument, RunMode mode,
                         const std::shared_ptr<PortSources>& sources);

// The same with the machine's own sources.
ResolvedPort ResolvePort(const std::string& portArgument, RunMode mode);

// The device the serial layer opens for COM port `number` on this machine;
// empty when there is no such port.
std::string PortDevicePath(int number);

}  // namespace tav
