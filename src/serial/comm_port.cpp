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
    const bool log = m_log.enabled();
    int total = 0;
    for (int step = 0; step < n; ++step) {
        const ByteRead r = m_device.ReadByte(buffer + total);
        if (r.status == ByteRead::Status::Failed) return 0;
        if (r.status == ByteRead::Status::Waited) {
            if (r.delivered == 0) return 0;
            // Marks a read that had to wait, although its byte did come.
            Log("SRLCOM:Read err");
        }
        if (log) {
            char line[64];
            std::snprintf(line, sizeof line, "SRLCOM:Read:%d Size:%d / Data:%02X", total, r.delivered,
                          unsigned(buffer[total]));
            Log(line);
        }
        total += r.delivered;
    }
    return total;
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
