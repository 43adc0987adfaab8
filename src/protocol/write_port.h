#pragma once
// The port of a write, or of the wait for a radio before one: its pauses on
// the write's clock, its reads paced on it too (they sleep until their bytes
// are due), its debugger lines where the caller says, its log lines to the
// write's log.
#include <cstdint>
#include <functional>
#include <string>

#include "app/logging.h"
#include "protocol/clock.h"
#include "serial/comm_port.h"

namespace tav {

class WritePort final : public CommPort {
  public:
    using DebugLines = std::function<void(const std::string& text)>;

    // stopBits: the write's line (WriteState::stopBits); log: the write's
    // debug log (empty for a wait that may last hours); debugLines: where
    // the port's debugger lines go. The port keeps the references for its
    // whole life.
    WritePort(CommDevice& device, const PortSettings& settings, Clock& clock, const StopBits& stopBits,
              LogSink log, DebugLines debugLines);
    ~WritePort() override;  // closes the port if a step left it open

  protected:
    void WaitMs(unsigned ms) override;
    void DebugOutput(const std::string& text) override;

  private:
    // The write's clock in microseconds, as the port's reads keep time.
    class Micros final : public ReadClock {
      public:
        explicit Micros(Clock& clock) : m_clock(clock) {}
        std::int64_t NowMicros() override;
        void SleepUntilMicros(std::int64_t reading) override;

      private:
        Clock& m_clock;
    };

    Clock& m_clock;
    DebugLines m_debugLines;
    Micros m_readClock;
};

}  // namespace tav
