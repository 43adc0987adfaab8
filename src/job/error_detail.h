#pragma once
// One line beside a numbered error that says why it happened and what to do.
// The error's own text stays exactly as it is; this line comes after it (on
// stderr in tav-cli, below the error's text in the window's box).
#include <cstdint>
#include <string>

#include "serial/comm_device.h"

namespace tav {

// Error 01: why the port could not be opened, and the fix. `portNumber` is the
// COM number of the write (0 when the port was given as a device only);
// `retry` what to do once the cause is gone ("write again", "check the cable
// again").
std::string PortOpenFailureText(const PortOpenFailure& failure, int portNumber,
                                const std::string& retry = "write again");

// Error 04: the product code of the file and the one the radio reported,
// each on lines of its own (16 bytes each, shown as text in quotes with
// bytes outside printable ASCII as \xNN, and below it as hex bytes).
std::string ProductMismatchText(const std::uint8_t* fileCode, const std::uint8_t* radioCode);

// Error 10 (no synchronisation): what to check before the next try.
std::string SyncTimeOutText();

}  // namespace tav
