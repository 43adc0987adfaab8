#pragma once
// A clock for tests: counts microseconds, moves only when told to, when
// something sleeps on it, when a busy wait spins on it, or when the fake
// device's read waits out its time-out.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

#include "protocol/clock.h"

namespace tav::test {

class VirtualClock final : public Clock {
  public:
    static constexpr std::int64_t kPerMs = 1000;

    std::int64_t Frequency() const override { return 1'000'000; }
    std::int64_t Now() override {
        ++m_nowCalls;
        return m_now.load();
    }
    void Sleep(unsigned ms) override {
        m_now += std::int64_t(ms) * kPerMs;
        m_slept += std::int64_t(ms) * kPerMs;
        std::this_thread::yield();  // lets a test's other thread get in
    }
    void SleepUntil(std::int64_t reading) override {
        const std::int64_t wake = reading - wakeEarly;
        if (wake > m_now) {
            m_slept += wake - m_now;
            m_now = wake;
        }
        std::this_thread::yield();
    }
    void Spin() override {
        m_now += m_spinStep;
        ++m_spins;
        if (onSpin) onSpin();
    }

    void Advance(std::int64_t micros) { m_now += micros; }
    void Set(std::int64_t micros) { m_now = micros; }
    std::int64_t micros() const { return m_now.load(); }
    std::int64_t slept() const { return m_slept.load(); }
    int nowCalls() const { return m_nowCalls.load(); }
    long long spins() const { return m_spins.load(); }

    // A SleepUntil wakes this many microseconds before its reading.
    std::int64_t wakeEarly = 0;

    std::function<void()> onSpin;  // runs after every spin step

  private:
    std::atomic<std::int64_t> m_now{1'000'000'000};  // far from 0, so "below start" is testable
    std::atomic<std::int64_t> m_slept{0};
    std::atomic<int> m_nowCalls{0};
    std::atomic<long long> m_spins{0};
    std::int64_t m_spinStep = 10;  // 10 us per turn of a busy wait
};

}  // namespace tav::test
