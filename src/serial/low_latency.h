#pragma once
// Asking a USB serial adapter for low latency when its port opens. Most
// adapters hold the bytes they receive until a latency timer runs out (16 ms
// by default on the common chips); the protocol waits for a one-byte ACK after
// every block, so each block pays that timer once. The request never fails a
// write: what was asked and what the port answered goes to the debug log.
#include <string>

#include "serial/comm_device.h"

namespace tav {

// The timer the request aims at, in milliseconds.
inline constexpr int kLowLatencyTimerMs = 1;
// A timer above this costs a write noticeably (the cable check says so).
inline constexpr int kHighLatencyTimerMs = 2;

struct LatencyRequest {
    int timerBefore = -1;       // the adapter's latency timer before, -1 unknown
    int timerAfter = -1;        // and after the request
    bool flagWasOn = false;     // the driver already ran the port in low-latency mode
    bool flagSet = false;       // the driver took the request for low-latency mode
    std::string flagRefused;    // why it did not, in the platform's words
    bool timerWritten = false;  // the timer was set to kLowLatencyTimerMs
    std::string timerRefused;   // why it was not (only when it was tried)

    // True when the port now runs with low latency as far as the system tells.
    bool Low() const;
    // What was asked and what the port answered, for the debug log.
    std::string LogText() const;
};

// Asks the open device for low-latency mode, then, where the adapter's
// latency timer is still above kLowLatencyTimerMs, sets the timer itself.
LatencyRequest AskLowLatency(CommDevice& device);

}  // namespace tav
