#include "serial/comm_port.h"

#include <cstdio>

namespace tav {

CommPort::CommPort(CommDevice& device, const PortSettings& settings, const StopBits& stopBits, LogSink log)
    : m_device(device), m_settings(settings), m_stopBits(stopBits), m_log(std::move(log)) {}

CommPort::~CommPort() = default;

bool CommPort::OpenPort() {
    m_openFailure = PortOpenFailure{};
    // Handle and line settings.
    if (!CreatePortHandle()) {
        m_openFailure = m_device.LastOpenFailure();
        if (m_openFailure.reason == PortOpenReason::None) m_openFailure.reason = PortOpenReason::Other;
        return false;
    }
    const auto refused = [this] {
        m_openFailure = m_device.LastOpenFailure();
        m_openFailure.reason = PortOpenReason::LineSettings;
        m_openFailure.baudRate = m_settings.baudRate;
        return false;
    };
    if (!SetPortState()) return refused();
    // Event mask. (The overlapped event is the device's own business.)
    if (!m_device.SetEventMask(kEventMask)) return refused();
    // Time-outs; whether the driver took them is not tested.
    m_timeouts = kOpenTimeouts;
    m_device.SetTimeouts(m_timeouts);
    // Low latency where the adapter has it; a refusal does not stop the write.
    m_latency = AskLowLatency(m_device);
    Log(m_latency.LogText());
    return true;
}

bool CommPort::CreatePortHandle() {
    if (m_portOpen) ClosePort();
    if (!m_device.Open(m_settings.portNumber)) {
        m_portOpen = false;
        return false;
    }
    m_portOpen = true;
    m_device.SetupQueues(kQueueSize, kQueueSize);
    return true;
}

bool CommPort::SetPortState() {
    if (!m_portOpen) return false;
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 1) WaitMs(kLinePassGapMs);
        LineState dcb;
        if (!m_device.GetLineState(dcb)) return false;
        dcb.baudRate = std::uint32_t(m_settings.baudRate);
        dcb.binary = true;
        dcb.parityCheck = true;
        dcb.outxCtsFlow = false;
        dcb.outxDsrFlow = false;
        if (KeepsDtrRtsOff(m_settings.cableCode)) {
            dcb.dtrControl = DtrControl::Disable;
            dcb.rtsControl = RtsControl::Disable;
        } else {
            dcb.dtrControl = DtrControl::Enable;
            dcb.rtsControl = RtsControl::Enable;
        }
        dcb.outX = false;
        dcb.inX = false;
        dcb.errorCharOn = false;
        dcb.nullStrip = false;
        dcb.abortOnError = false;
        dcb.txContinueOnXoff = true;
        dcb.byteSize = 8;
        dcb.parity = Parity::None;
        dcb.stopBits = m_stopBits;
        if (!m_device.SetLineState(dcb)) return false;
        if (!m_device.GetLineState(m_dcb)) return false;
    }
    // The driver must have kept the speed.
    if (m_dcb.baudRate != std::uint32_t(m_settings.baudRate)) return false;
    if (PausesAfterLineSettings(m_settings.cableCode)) WaitMs(kLc60SettleMs);
    return true;
}

bool CommPort::ClosePort() {
    if (!m_portOpen) return true;
    // An LC-40 cable is closed twice: dropped, raised, closed, reopened, and
    // the same once more, which leaves its adapter in a known state.
    const int passes = IsLc40Cable(m_settings.cableCode) ? 2 : 1;
    bool closed = false;
    for (int pass = 0; pass < passes; ++pass) {
        if (!m_portOpen) {
            DebugOutput("port close retry.\n");
            WaitMs(kReopenPauseMs);
            const bool reopened = CreatePortHandle();
            WaitMs(kReopenPauseMs);
            if (!reopened) return false;
        }
        closed = ClosePortPass();
    }
    return closed;
}

bool CommPort::ClosePortPass() {
    for (int i = 0; i < 3; ++i) {
        const bool dtr = m_device.Escape(EscapeCode::ClrDtr);
        const bool rts = m_device.Escape(EscapeCode::ClrRts);
        if (dtr && rts) break;
    }
    for (int i = 0; i < 3; ++i)
        if (m_device.Purge(kPurgeAll)) break;
    for (int i = 0; i < 3; ++i)
        if (m_device.SetEventMask(0)) break;
    for (int i = 0; i < 3; ++i) {
        const bool dtr = m_device.Escape(EscapeCode::SetDtr);
        const bool rts = m_device.Escape(EscapeCode::SetRts);
        if (dtr && rts) break;
    }
    bool closed = false;
    for (int i = 0; i < 3 && !closed; ++i) closed = m_device.Close();
    m_portOpen = false;
    return closed;
}

int CommPort::ReadData(std::uint8_t* buffer, int n) {
    Log("SRLCOM:ReadData IN");
    if (!m_portOpen || buffer == nullptr || n <= 0) return 0;
    return ReadRun(buffer, n, RunLog::Frame);
}

int CommPort::ReadOneByOne(std::uint8_t* buffer, int n) {
    if (n <= 0) return 0;
    Log("SRLCOM:ReadData IN");
    if (!m_portOpen || buffer == nullptr) return 0;
    return ReadRun(buffer, n, RunLog::OneByOne);
}

int CommPort::ReadRun(std::uint8_t* buffer, int n, RunLog style) {
    const bool oneByOne = style == RunLog::OneByOne;
    const int boundMs = OneByteReadBound(m_timeouts);
    if (m_readClock == nullptr || boundMs <= 0) return ReadRunByteByByte(buffer, n, 0, style, nullptr);
    // Paced: every read takes what has come. Until the first byte, the read
    // waits for it; while more bytes are still to come, the port sleeps until
    // they are due at the line rate, but never past the bound from the moment
    // it last took a byte (or began), and then waits out only what is left of
    // that bound for the next one.
    const std::int64_t bound = std::int64_t(boundMs) * 1000;
    const std::int64_t byteNanos = ByteNanos();
    int total = 0;
    std::int64_t wait = bound;  // the first read takes what is there, or waits for the first byte
    std::int64_t seen = -1;     // when a byte last came, or the run began; -1 before the first read
    for (;;) {
        const ChunkRead r = m_device.ReadUpTo(buffer + total, n - total, wait);
        if (!r.bulk) {
            // A device that reads one byte at a time: this was its first.
            const ByteRead first{r.status, r.delivered};
            return ReadRunByteByByte(buffer, n, total, style, &first);
        }
        const bool nothing = r.delivered <= 0;
        // Nothing within what was left of the bound: the read timed out.
        if (r.status == ByteRead::Status::Failed ||
            (nothing && (seen >= 0 || r.status == ByteRead::Status::Waited)))
            return oneByOne ? total : 0;
        if (!nothing) {
            const int count = r.delivered < n - total ? r.delivered : n - total;
            LogBytesRead(buffer, total, count, r.status == ByteRead::Status::Waited, n, style);
            total += count;
            if (total >= n) return total;
        }
        const std::int64_t now = m_readClock->NowMicros();
        if (!nothing || seen < 0) seen = now;
        const std::int64_t limit = seen + bound;
        std::int64_t after = now;
        const int left = n - total;
        // Nothing yet: the first byte is waited for, not slept for, so that a
        // line faster than its rate (a pseudo-terminal, a buffered adapter)
        // is read as soon as it answers; the rest is then due from there.
        if (total > 0 && left > 1 && byteNanos > 0) {
            const std::int64_t due = now + (std::int64_t(left) * byteNanos + 999) / 1000;
            const std::int64_t wake = due < limit ? due : limit;
            if (wake > now) {
                m_readClock->SleepUntilMicros(wake);
                after = m_readClock->NowMicros();
            }
        }
        // A clock gone backwards leaves the whole bound, never more.
        wait = limit - after;
        if (wait < 0) wait = 0;
        if (wait > bound) wait = bound;
    }
}

int CommPort::ReadRunByteByByte(std::uint8_t* buffer, int n, int total, RunLog style, const ByteRead* first) {
    const bool oneByOne = style == RunLog::OneByOne;
    for (int step = total; step < n; ++step) {
        ByteRead r;
        if (first != nullptr) {
            r = *first;
            first = nullptr;
        } else {
            r = m_device.ReadByte(buffer + total);
        }
        if (r.status == ByteRead::Status::Failed) return oneByOne ? total : 0;
        if (r.status == ByteRead::Status::Waited && r.delivered == 0) return oneByOne ? total : 0;
        if (r.delivered <= 0) {
            // Time-outs that return at once: the read counts, with nothing.
            if (m_log.enabled()) {
                char line[64];
                std::snprintf(line, sizeof line, "SRLCOM:Read:%d Size:0 / Data:%02X", oneByOne ? 0 : total,
                              unsigned(buffer[total]));
                Log(line);
            }
            if (oneByOne) return total;
            continue;
        }
        LogBytesRead(buffer, total, 1, r.status == ByteRead::Status::Waited, n, style);
        ++total;
    }
    return total;
}

void CommPort::LogBytesRead(const std::uint8_t* buffer, int total, int count, bool waited, int n,
                            RunLog style) {
    if (!m_log.enabled()) return;
    const bool oneByOne = style == RunLog::OneByOne;
    for (int i = 0; i < count; ++i) {
        // Marks a read that had to wait, although its byte did come.
        if (waited && i == 0) Log("SRLCOM:Read err");
        const int at = total + i;
        char line[64];
        std::snprintf(line, sizeof line, "SRLCOM:Read:%d Size:1 / Data:%02X", oneByOne ? 0 : at,
                      unsigned(buffer[at]));
        Log(line);
        // Read one by one, each byte is a read of its own.
        if (oneByOne && at + 1 < n) Log("SRLCOM:ReadData IN");
    }
}

std::int64_t CommPort::ByteNanos() const {
    if (m_settings.baudRate <= 0) return 0;
    const int dataBits = m_dcb.byteSize >= 5 && m_dcb.byteSize <= 8 ? m_dcb.byteSize : 8;
    // Counted in half bits, for one and a half stop bits.
    int halfBits = 2 * (1 + dataBits + (m_dcb.parity != Parity::None ? 1 : 0));
    halfBits += m_dcb.stopBits == StopBits::Two ? 4 : (m_dcb.stopBits == StopBits::OneAndHalf ? 3 : 2);
    return std::int64_t(halfBits) * 1'000'000'000 / (2 * std::int64_t(m_settings.baudRate));
}

int CommPort::WriteData(int n, const std::uint8_t* buffer) {
    if (!m_portOpen || buffer == nullptr || n <= 0) return 0;
    const int written = m_device.Write(buffer, n);
    return written > 0 ? written : 0;
}

bool CommPort::Purge(unsigned flags) {
    if (!m_portOpen) return false;
    return m_device.Purge(flags);
}

void CommPort::SetTimeouts(const CommTimeouts& timeouts) {
    m_timeouts = timeouts;
    m_device.SetTimeouts(m_timeouts);
}

}  // namespace tav
