/*
 * Implements Clock on std::chrono::steady_clock in nanoseconds since its epoch, so Frequency
 * reports 1e9 counts per second and SleepUntil takes the same readings that Now returns.
 */
#include "protocol/clock.h"

#include <chrono>
#include <thread>

namespace tav {

std::int64_t SteadyClock::Frequency() const {
    return 1'000'000'000;
}

std::int64_t SteadyClock::Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SteadyClock::Sleep(unsigned ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SteadyClock::SleepUntil(std::int64_t reading) {
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(reading)));
}

}  // namespace tav
