#pragma once
// The kind of cable the port list found on a port. Not the cable code of a
// write (serial/cable_code.h); job/write_job.h maps one to the other.
namespace tav {

enum CableType : int {
    Unidentified = 0,  // in the serial device list, but no friendly name with its tag
    SerialPort = 1,    // a port with a friendly name, no cable recognised
    LC40 = 2,          // LC-40 cable, or the LC-40 special cable outside manufacturing
    LC40S = 3,         // LC-40 special cable in the manufacturing mode
    LC60 = 4,          // LC-60 cable
};

}  // namespace tav
