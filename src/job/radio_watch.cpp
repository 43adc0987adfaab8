#include "job/radio_watch.h"

#include "protocol/ecom_protocol.h"
#include "serial/comm_port.h"

namespace tav {

namespace {

// The port of the wait: opened and closed as a write's, read without log
// lines (a wait may last hours).
class WatchPort final : public CommPort {
  public:
    WatchPort(CommDevice& device, const PortSettings& settings, WriteState& state, Clock& clock,
              WriteHost& host)
        : CommPort(device, settings, state.stopBits, LogSink()), m_clock(clock), m_host(host) {}
    ~WatchPort() override { ClosePort(); }

    // 1: a sync byte, 0: nothing within the read time-out, -1: the port failed.
    int ReadSync() {
        std::uint8_t byte = 0;
        const ByteRead r = m_device.ReadByte(&byte);
        if (r.status == ByteRead::Status::Failed) return -1;
        return r.delivered == 1 && byte == ecom::kSyncByte ? 1 : 0;
    }

  protected:
    void WaitMs(unsigned ms) override { m_clock.Sleep(ms); }
    void DebugOutput(const std::string& text) override { m_host.DebugOutput(text); }

  private:
    Clock& m_clock;
    WriteHost& m_host;
};

}  // namespace

RadioWait WaitForRadio(const WriteJob& job, WriteState& state, CommDevice& device, Clock& clock,
                       WriteHost& host, const std::atomic<bool>* stop) {
    auto stopped = [&] { return state.stopRequest.load() > StopGoOn || (stop != nullptr && stop->load()); };
    WatchPort port(device, PortSettingsOf(job), state, clock, host);
    if (!port.OpenPort()) return stopped() ? RadioWait::Stopped : RadioWait::CannotOpen;
    host.PortOpened();
    for (;;) {
        if (stopped()) return RadioWait::Stopped;
        const int got = port.ReadSync();
        if (got > 0) return RadioWait::Present;
        // A port that fails its reads (a cable pulled) is looked at again
        // after a pause rather than in a tight loop.
        if (got < 0) clock.Sleep(200);
    }
}

}  // namespace tav
