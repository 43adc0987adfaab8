#include "job/radio_watch.h"

#include "protocol/ecom_protocol.h"
#include "protocol/write_port.h"

namespace tav {

namespace {

// 1: a sync byte, 0: nothing within the read time-out, -1: the port failed.
int ReadSync(CommDevice& device) {
    std::uint8_t byte = 0;
    const ByteRead r = device.ReadByte(&byte);
    if (r.status == ByteRead::Status::Failed) return -1;
    return r.delivered == 1 && byte == ecom::kSyncByte ? 1 : 0;
}

}  // namespace

RadioWait WaitForRadio(const WriteJob& job, WriteState& state, CommDevice& device, Clock& clock,
                       WriteHost& host, const std::atomic<bool>* stop) {
    auto stopped = [&] { return state.stopRequest.load() > StopGoOn || (stop != nullptr && stop->load()); };
    // Opened and closed as a write's port, read without log lines (a wait
    // may last hours).
    WritePort port(device, PortSettingsOf(job), clock, state.stopBits, LogSink(),
                   [&host](const std::string& text) { host.DebugOutput(text); });
    if (!port.OpenPort()) return stopped() ? RadioWait::Stopped : RadioWait::CannotOpen;
    host.PortOpened();
    for (;;) {
        if (stopped()) return RadioWait::Stopped;
        const int got = ReadSync(device);
        if (got > 0) return RadioWait::Present;
        // A port that fails its reads (a cable pulled) is looked at again
        // after a pause rather than in a tight loop.
        if (got < 0) clock.Sleep(200);
    }
}

}  // namespace tav
