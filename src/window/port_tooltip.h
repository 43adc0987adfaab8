#pragma once
// The tool tip of a port item: the device behind it and the USB adapter with
// its strings, so two cables of one kind can be told apart. The item's own
// text stays as the port list words it.
#include <string>

#include "ports/adapter_info.h"

namespace tav {

// "/dev/ttyUSB0\nUSB adapter: FT232R USB UART, FTDI (FTDI), serial A50285BI, 0403:6001";
// without an adapter: the device and "no USB adapter". Empty for no device.
std::string PortToolTipText(const std::string& device, const AdapterInfo& adapter);

}  // namespace tav
