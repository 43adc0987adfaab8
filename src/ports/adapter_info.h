#pragma once
// What the system knows of the USB serial adapter behind a port: its ids, the
// chip family, its USB strings, the driver, and its latency timer. On Linux
// from sysfs (port_sources_linux.cpp), on Windows from the device's registry
// keys read through the port sources (ReadAdapterFromRegistry).
#include <string>

#include "ports/port_sources.h"

namespace tav {

struct AdapterInfo {
    bool found = false;    // a USB serial adapter is behind the port
    std::string vendorId;  // four lower-case hex digits
    std::string productId;
    std::string chipFamily;    // "FTDI", "CP210x", "CH340", "PL2303"; empty when unknown
    std::string manufacturer;  // USB strings, where the system has them
    std::string product;
    std::string serialNumber;
    std::string driver;         // "ftdi_sio", "FTSER2K", ...
    int latencyTimerMs = -1;    // the latency timer; -1 when the adapter shows none
    std::string latencySource;  // where it was read: the sysfs file, the registry key
    std::string usbPath;        // Linux: the USB device's folder in sysfs; empty elsewhere
};

// The chip family of an adapter by its USB ids, else by its driver's name.
std::string ChipFamilyOf(const std::string& vendorId, const std::string& productId,
                         const std::string& driver);

// The adapter of COM port `portNumber` from the device tree under
// SYSTEM\CurrentControlSet\Enum: the instance whose "Device Parameters" key
// names the port (PortName), its LatencyTimer (FTDI's driver keeps it there),
// its service and description. Nothing found: found is false.
AdapterInfo ReadAdapterFromRegistry(PortSources& sources, int portNumber);

// The adapter behind a port of this machine (`device` as the serial layer
// opens it).
AdapterInfo ReadPortAdapter(PortSources& sources, int portNumber, const std::string& device);

}  // namespace tav
