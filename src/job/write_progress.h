#pragma once
// What is said of a write while it runs and after it: the transfer's numbers
// (one computation for the window's status, the terminal's bar and the
// station's rows), the wait for the radio, a block sent again, and the last
// result.
#include <chrono>
#include <cstdint>
#include <string>

#include "protocol/write_host.h"

namespace tav {

// `done` of `total` blocks acknowledged `seconds` after the transfer began.
// The rate and the time left are known once a block is done and time went by.
TransferProgress ProgressOf(int done, int total, double seconds);

// m:ss; "--:--" for a time not known (negative).
std::string TimeLeftText(int seconds);

// "block 12 of 40  30%  3.9 KiB/s  0:07 left" (the rate and time left once known).
std::string ProgressText(const TransferProgress& progress);

// "COM7: waiting for the radio, 16 s left" (seconds rounded up).
std::string RadioWaitText(const std::string& port, unsigned msLeft);

// "block 0x28: no answer, try 2 of 10": the block number in hexadecimal as
// the block errors show it, marked as such.
std::string BlockRetryText(std::uint16_t block, int attempt, int attempts, RetryReason reason);

// "Last write 14:02:07: Error : 04 / Product Error." - the verdict's lines
// joined on one line, with the local time the write ended.
std::string LastResultText(const std::string& verdict, std::chrono::system_clock::time_point end);

}  // namespace tav
