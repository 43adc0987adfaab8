/*
 * Binds a CommPort to the write's clock: its pauses sleep on that clock, its reads are paced by a
 * microsecond view of it (Micros), and its debugger lines go to the caller's callback.
 */
#include "protocol/write_port.h"

#include <utility>

namespace tav {

WritePort::WritePort(CommDevice& device, const PortSettings& settings, Clock& clock, const StopBits& stopBits,
                     LogSink log, DebugLines debugLines)
    : CommPort(device, settings, stopBits, std::move(log)),
      m_clock(clock),
      m_debugLines(std::move(debugLines)),
      m_readClock(clock) {
    PaceReadsOn(m_readClock);
}

WritePort::~WritePort() {
    ClosePort();
}

std::int64_t WritePort::Micros::NowMicros() {
    const std::int64_t reading = m_clock.Now();
    const std::int64_t frequency = m_clock.Frequency();
    if (frequency == 0) return reading * 1000;
    // Splitting the reading into whole seconds and a remainder keeps the multiplication by a
    // million from overflowing. At 10,000,000 ticks per second, a reading of 25,000,003 gives
    // 2,000,000 + 500,000 = 2,500,000 µs. A frequency of zero takes the reading as milliseconds.
    return reading / frequency * 1'000'000 + reading % frequency * 1'000'000 / frequency;
}

void WritePort::Micros::SleepUntilMicros(std::int64_t reading) {
    const std::int64_t frequency = m_clock.Frequency();
    if (frequency == 0) {
        m_clock.SleepUntil((reading + 999) / 1000);
        return;
    }
    m_clock.SleepUntil(reading / 1'000'000 * frequency + reading % 1'000'000 * frequency / 1'000'000);
}

void WritePort::WaitMs(unsigned ms) {
    m_clock.Sleep(ms);
}

void WritePort::DebugOutput(const std::string& text) {
    if (m_debugLines) m_debugLines(text);
}

}  // namespace tav
