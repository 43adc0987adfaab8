#pragma once
// radio-sim's serving: the pseudo-terminal and what hangs on it (the port's
// links, the emulated adapter), then the loop that plays the radio, or the
// radio of a trace, on it.
#include "options_posix.h"

namespace tav::sim {

// Asks the kernel to wake the process up on time: the line rate of 230400
// bit/s has 43 us per byte.
void WakeUpOnTime();

// SIGINT, SIGTERM and SIGHUP end the serving; they are taken only while it
// waits, so a wait never misses one. SIGPIPE is ignored.
void TakeSignalsWhileWaiting();

// Sets up the line as the options say, prints "PTY <slave path>" and serves
// until the end; returns the exit status.
int Serve(const Options& options);

}  // namespace tav::sim
