#pragma once
// Time as the protocol sees it: a high-resolution counter with its frequency,
// and a sleep. The write runs on SteadyClock; tests run it on a virtual clock
// (tests/support/virtual_clock.h) so that every wait is exact and instant.
#include <cstdint>

namespace tav {

class Clock {
  public:
    virtual ~Clock() = default;

    // Counts per second of Now(). 0 means there is no high-resolution
    // counter; Now() then counts milliseconds.
    virtual std::int64_t Frequency() const = 0;

    // The current counter reading.
    virtual std::int64_t Now() = 0;

    // Gives up the processor for about ms milliseconds.
    virtual void Sleep(unsigned ms) = 0;

    // Gives up the processor until the counter reads about reading. It may
    // wake a little early or late; a wait that must keep its length to the
    // count spins the rest.
    virtual void SleepUntil(std::int64_t reading) = 0;

    // Called on every turn of a busy wait. A real clock does nothing (the
    // wait spins); a virtual clock moves on so that the wait can end.
    virtual void Spin() {}
};

// The end of a wait of ms milliseconds from the clock's reading now. A wait
// is over at its end, and also at a reading below its start (the counter
// went backwards).
struct Deadline {
    std::int64_t start = 0;
    std::int64_t end = 0;

    static Deadline After(Clock& clock, std::uint32_t ms) {
        const std::int64_t frequency = clock.Frequency();
        const std::int64_t start = clock.Now();
        const std::int64_t ticks = frequency != 0 ? std::int64_t(ms) * frequency / 1000 : std::int64_t(ms);
        return Deadline{start, start + ticks};
    }
    bool Empty() const { return end <= start; }
    bool Over(std::int64_t reading) const { return reading >= end || reading < start; }
};

// The monotonic clock of the C++ library, counting nanoseconds.
class SteadyClock final : public Clock {
  public:
    std::int64_t Frequency() const override;
    std::int64_t Now() override;
    void Sleep(unsigned ms) override;
    void SleepUntil(std::int64_t reading) override;
};

}  // namespace tav
