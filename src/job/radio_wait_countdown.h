#pragma once
// The time left of the wait for the radio, as a countdown shows it. After
// each attempt that went by without the radio the protocol says how long its
// remaining attempts last at least (WriteHost::RadioAwaited); an attempt lasts
// longer than its timeout (the reads and the polling of the line come on top:
// 32 timeouts of 500 ms took 19.5 s), so the time left is the nominal time
// left stretched by how much longer the attempts so far took, on the clock.
#include <cstdint>

namespace tav {

class RadioWaitCountdown {
  public:
    // nominalMsLeft as RadioAwaited gives it, nowMs read from a steady clock
    // at that moment; the milliseconds left to show. A nominal time larger
    // than the last one begins a new wait.
    unsigned Update(unsigned nominalMsLeft, std::int64_t nowMs);

  private:
    std::int64_t m_startMs = 0;
    unsigned m_startNominal = 0;  // of the wait under way; 0 before one began
    unsigned m_lastNominal = 0;
};

}  // namespace tav
