// The serial device on Windows: the COM port opened for overlapped I/O without
// sharing, its device control block, comm mask, time-outs, queues, purge and
// modem lines, and one-byte reads, reads of what has come and writes that
// wait for their own completion on the one manual-reset event of the port's
// overlapped block.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

#include "serial/comm_device.h"

namespace tav {

namespace {

DWORD EscapeFunction(EscapeCode code) {
    switch (code) {
        case EscapeCode::SetRts:
            return SETRTS;
        case EscapeCode::ClrRts:
            return CLRRTS;
        case EscapeCode::SetDtr:
            return SETDTR;
        case EscapeCode::ClrDtr:
            return CLRDTR;
    }
    return 0;
}

void ToLineState(const DCB& dcb, LineState& state) {
    state.baudRate = dcb.BaudRate;
    state.binary = dcb.fBinary != 0;
    state.parityCheck = dcb.fParity != 0;
    state.outxCtsFlow = dcb.fOutxCtsFlow != 0;
    state.outxDsrFlow = dcb.fOutxDsrFlow != 0;
    state.dtrControl = static_cast<DtrControl>(dcb.fDtrControl);
    state.dsrSensitivity = dcb.fDsrSensitivity != 0;
    state.txContinueOnXoff = dcb.fTXContinueOnXoff != 0;
    state.outX = dcb.fOutX != 0;
    state.inX = dcb.fInX != 0;
    state.errorCharOn = dcb.fErrorChar != 0;
    state.nullStrip = dcb.fNull != 0;
    state.rtsControl = static_cast<RtsControl>(dcb.fRtsControl);
    state.abortOnError = dcb.fAbortOnError != 0;
    state.xonLim = dcb.XonLim;
    state.xoffLim = dcb.XoffLim;
    state.byteSize = dcb.ByteSize;
    state.parity = static_cast<Parity>(dcb.Parity);
    state.stopBits = static_cast<StopBits>(dcb.StopBits);
    state.xonChar = dcb.XonChar;
    state.xoffChar = dcb.XoffChar;
    state.errorChar = dcb.ErrorChar;
    state.eofChar = dcb.EofChar;
    state.evtChar = dcb.EvtChar;
}

// Puts the line state into a DCB; the fields a LineState does not carry
// (the reserved ones) keep what the driver last gave.
void FromLineState(const LineState& state, DCB& dcb) {
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = state.baudRate;
    dcb.fBinary = state.binary;
    dcb.fParity = state.parityCheck;
    dcb.fOutxCtsFlow = state.outxCtsFlow;
    dcb.fOutxDsrFlow = state.outxDsrFlow;
    dcb.fDtrControl = static_cast<DWORD>(state.dtrControl);
    dcb.fDsrSensitivity = state.dsrSensitivity;
    dcb.fTXContinueOnXoff = state.txContinueOnXoff;
    dcb.fOutX = state.outX;
    dcb.fInX = state.inX;
    dcb.fErrorChar = state.errorCharOn;
    dcb.fNull = state.nullStrip;
    dcb.fRtsControl = static_cast<DWORD>(state.rtsControl);
    dcb.fAbortOnError = state.abortOnError;
    dcb.XonLim = state.xonLim;
    dcb.XoffLim = state.xoffLim;
    dcb.ByteSize = state.byteSize;
    dcb.Parity = static_cast<BYTE>(state.parity);
    dcb.StopBits = static_cast<BYTE>(state.stopBits);
    dcb.XonChar = state.xonChar;
    dcb.XoffChar = state.xoffChar;
    dcb.ErrorChar = state.errorChar;
    dcb.EofChar = state.eofChar;
    dcb.EvtChar = state.evtChar;
}

COMMTIMEOUTS ToCommTimeouts(const CommTimeouts& t) {
    COMMTIMEOUTS timeouts;
    timeouts.ReadIntervalTimeout = t.readIntervalTimeout;
    timeouts.ReadTotalTimeoutMultiplier = t.readTotalTimeoutMultiplier;
    timeouts.ReadTotalTimeoutConstant = t.readTotalTimeoutConstant;
    timeouts.WriteTotalTimeoutMultiplier = t.writeTotalTimeoutMultiplier;
    timeouts.WriteTotalTimeoutConstant = t.writeTotalTimeoutConstant;
    return timeouts;
}

bool SameTimeouts(const COMMTIMEOUTS& a, const COMMTIMEOUTS& b) {
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
           a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
           a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
           a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
           a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

class Win32CommDevice final : public CommDevice {
  public:
    explicit Win32CommDevice(PortResolver resolver) : m_resolver(std::move(resolver)) {
        ZeroMemory(&m_overlapped, sizeof m_overlapped);
        ZeroMemory(&m_dcb, sizeof m_dcb);
        m_dcb.DCBlength = sizeof(DCB);
    }

    ~Win32CommDevice() override {
        if (m_port != INVALID_HANDLE_VALUE) Close();
        ReleaseEvent();
    }

    bool Open(int portNumber) override {
        if (m_port != INVALID_HANDLE_VALUE) Close();
        // A fresh overlapped block; the event of an earlier opening goes first.
        ReleaseEvent();
        ZeroMemory(&m_overlapped, sizeof m_overlapped);

        std::string name;
        if (m_resolver) {
            name = m_resolver(portNumber);
        } else {
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "\\\\.\\COM%d", portNumber);
            name = buffer;
        }
        m_failure = PortOpenFailure{};
        m_failure.device = name;
        if (name.empty()) {
            m_failure.reason = PortOpenReason::NoSuchDevice;
            return false;
        }
        HANDLE port = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0 /* no sharing */, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (port == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            switch (error) {
                case ERROR_FILE_NOT_FOUND:
                case ERROR_PATH_NOT_FOUND:
                    m_failure.reason = PortOpenReason::NoSuchDevice;
                    break;
                // A port opened without sharing by another program answers
                // "access denied".
                case ERROR_ACCESS_DENIED:
                case ERROR_SHARING_VIOLATION:
                    m_failure.reason = PortOpenReason::InUse;
                    break;
                default:
                    m_failure.reason = PortOpenReason::Other;
                    m_failure.systemText = "system error " + std::to_string(error);
                    break;
            }
            return false;
        }
        // A serial port is a character device. A name left behind by a device
        // that has gone (a cable unplugged, a port whose link points nowhere)
        // can open as a handle of no kind at all: that port is missing, and
        // no line setting is tried on it.
        const DWORD type = GetFileType(port);
        if (type != FILE_TYPE_CHAR) {
            CloseHandle(port);
            m_failure.reason =
                type == FILE_TYPE_UNKNOWN ? PortOpenReason::NoSuchDevice : PortOpenReason::NotSerial;
            return false;
        }
        m_port = port;
        m_timeoutsKnown = false;
        m_timeoutsApplied = false;
        // The event every read and write of this port waits on: manual-reset,
        // not signalled, unnamed.
        m_overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (m_overlapped.hEvent == nullptr) {
            Close();
            return false;
        }
        return true;
    }

    bool Close() override {
        if (m_port == INVALID_HANDLE_VALUE) return false;
        const BOOL closed = CloseHandle(m_port);
        m_port = INVALID_HANDLE_VALUE;
        return closed != FALSE;
    }

    bool IsOpen() const override { return m_port != INVALID_HANDLE_VALUE; }
    PortOpenFailure LastOpenFailure() const override { return m_failure; }

    bool SetupQueues(std::uint32_t inputBytes, std::uint32_t outputBytes) override {
        return IsOpen() && SetupComm(m_port, inputBytes, outputBytes) != FALSE;
    }

    bool GetLineState(LineState& state) override {
        if (!IsOpen()) return false;
        DCB dcb;
        ZeroMemory(&dcb, sizeof dcb);
        dcb.DCBlength = sizeof(DCB);
        if (!GetCommState(m_port, &dcb)) return false;
        m_dcb = dcb;
        ToLineState(dcb, state);
        return true;
    }

    bool SetLineState(const LineState& state) override {
        if (!IsOpen()) return false;
        DCB dcb = m_dcb;
        FromLineState(state, dcb);
        return SetCommState(m_port, &dcb) != FALSE;
    }

    bool SetEventMask(std::uint32_t mask) override { return IsOpen() && SetCommMask(m_port, mask) != FALSE; }

    bool SetTimeouts(const CommTimeouts& t) override {
        if (!IsOpen()) return false;
        m_timeouts = ToCommTimeouts(t);
        m_timeoutsKnown = true;
        m_timeoutsApplied = false;
        return ApplyTimeouts(m_timeouts);
    }

    bool Purge(unsigned flags) override { return IsOpen() && PurgeComm(m_port, flags) != FALSE; }

    // On a pseudo-terminal under Wine the modem-line calls fail; the closing
    // sequence retries them and passes over them.
    bool Escape(EscapeCode code) override {
        return IsOpen() && EscapeCommFunction(m_port, EscapeFunction(code)) != FALSE;
    }

    ByteRead ReadByte(std::uint8_t* dest) override {
        ByteRead result;
        if (!IsOpen() || dest == nullptr) return result;
        // The port's own time-outs again after a read of what has come.
        if (m_timeoutsKnown && !ApplyTimeouts(m_timeouts)) return result;  // Failed
        DWORD got = 0;
        if (ReadFile(m_port, dest, 1, &got, &m_overlapped)) {
            result.status = ByteRead::Status::Immediate;
            result.delivered = static_cast<int>(got);
            return result;
        }
        if (GetLastError() != ERROR_IO_PENDING) return result;  // Failed
        // Only the byte count decides. Windows completes a timed-out read with
        // success and 0 bytes; Wine completes it with 0 bytes and
        // ERROR_TIMEOUT, which is the same outcome.
        got = 0;
        GetOverlappedResult(m_port, &m_overlapped, &got, TRUE);
        result.status = ByteRead::Status::Waited;
        result.delivered = got > 1 ? 1 : static_cast<int>(got);
        return result;
    }

    // The time-outs of a read that returns at once with what has come; with
    // nothing there it waits for the first byte at most the total constant
    // (interval and multiplier at MAXDWORD), or not at all (the interval
    // alone). The write time-outs stay the port's.
    ChunkRead ReadUpTo(std::uint8_t* dest, int n, std::int64_t waitMicros) override {
        ChunkRead result{ByteRead::Status::Failed, 0, true};
        if (!IsOpen() || dest == nullptr) return result;
        if (n <= 0) {
            result.status = ByteRead::Status::Immediate;
            return result;
        }
        if (!m_timeoutsKnown) {
            // Kept as the driver has them, for the one-byte reads after this.
            if (GetCommTimeouts(m_port, &m_timeouts) == FALSE) return result;
            m_timeoutsKnown = true;
        }
        COMMTIMEOUTS timeouts = m_timeouts;
        timeouts.ReadIntervalTimeout = MAXDWORD;
        timeouts.ReadTotalTimeoutMultiplier = 0;
        timeouts.ReadTotalTimeoutConstant = 0;
        if (waitMicros > 0) {
            const std::int64_t waitMs = (waitMicros + 999) / 1000;
            timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
            timeouts.ReadTotalTimeoutConstant =
                waitMs < std::int64_t(MAXDWORD - 1) ? static_cast<DWORD>(waitMs) : MAXDWORD - 1;
        }
        if (!ApplyTimeouts(timeouts)) return result;
        DWORD got = 0;
        if (ReadFile(m_port, dest, static_cast<DWORD>(n), &got, &m_overlapped)) {
            result.status = ByteRead::Status::Immediate;
            result.delivered = static_cast<int>(got);
            return result;
        }
        if (GetLastError() != ERROR_IO_PENDING) return result;  // Failed
        // As for one byte: only the byte count decides (Wine completes a
        // timed-out read with ERROR_TIMEOUT).
        got = 0;
        GetOverlappedResult(m_port, &m_overlapped, &got, TRUE);
        result.status = ByteRead::Status::Waited;
        result.delivered = got > static_cast<DWORD>(n) ? n : static_cast<int>(got);
        return result;
    }

    int Write(const std::uint8_t* data, int n) override {
        if (!IsOpen() || data == nullptr || n <= 0) return 0;
        DWORD written = 0;
        if (WriteFile(m_port, data, static_cast<DWORD>(n), &written, &m_overlapped))
            return static_cast<int>(written);
        if (GetLastError() != ERROR_IO_PENDING) return 0;
        written = 0;
        GetOverlappedResult(m_port, &m_overlapped, &written, TRUE);
        return static_cast<int>(written);
    }

  private:
    // Gives the driver these time-outs unless it has them already.
    bool ApplyTimeouts(const COMMTIMEOUTS& timeouts) {
        if (m_timeoutsApplied && SameTimeouts(m_applied, timeouts)) return true;
        COMMTIMEOUTS copy = timeouts;
        if (SetCommTimeouts(m_port, &copy) == FALSE) {
            m_timeoutsApplied = false;
            return false;
        }
        m_applied = timeouts;
        m_timeoutsApplied = true;
        return true;
    }

    void ReleaseEvent() {
        if (m_overlapped.hEvent != nullptr) {
            CloseHandle(m_overlapped.hEvent);
            m_overlapped.hEvent = nullptr;
        }
    }

    PortResolver m_resolver;
    PortOpenFailure m_failure;
    HANDLE m_port = INVALID_HANDLE_VALUE;
    OVERLAPPED m_overlapped;
    DCB m_dcb;                       // the block last read from the driver
    COMMTIMEOUTS m_timeouts{};       // the port's time-outs, as SetTimeouts was given them ...
    bool m_timeoutsKnown = false;    // ... since the port was opened
    COMMTIMEOUTS m_applied{};        // what the driver has now
    bool m_timeoutsApplied = false;  // m_applied is known
};

}  // namespace

std::unique_ptr<CommDevice> MakePlatformCommDevice(PortResolver resolver) {
    return std::make_unique<Win32CommDevice>(std::move(resolver));
}

}  // namespace tav
