#pragma once
// The serial port of one write job: opening, line settings, reads (one byte
// per device read, or what has come, paced on a clock), writes and the closing
// sequence that leaves the programming cable in a known state. Written once
// over CommDevice; the protocol works through it. Its log lines begin with
// "SRLCOM:".
#include <cstdint>
#include <string>

#include "app/logging.h"
#include "serial/cable_code.h"
#include "serial/comm_device.h"
#include "serial/low_latency.h"

namespace tav {

// The time a port's reads keep when they sleep until their bytes are due: a
// steady count in microseconds and a sleep until a reading of it. The write
// gives its clock (tests a virtual one).
class ReadClock {
  public:
    virtual ~ReadClock() = default;
    virtual std::int64_t NowMicros() = 0;
    // Gives up the processor until about that reading (a little early or
    // late does no harm).
    virtual void SleepUntilMicros(std::int64_t reading) = 0;
};

// The line of one port, as the job names it.
struct PortSettings {
    int portNumber = 0;
    int baudRate = 0;
    int cableCode = NoCable;  // a CableCode
};

class CommPort {
  public:
    // Driver queue sizes asked for when the port opens.
    static constexpr std::uint32_t kQueueSize = 2060;
    // Event mask while the port is open: EV_RXCHAR, EV_TXEMPTY, EV_DSR, EV_ERR.
    static constexpr std::uint32_t kEventMask = kEvRxChar | kEvTxEmpty | kEvDsr | kEvErr;
    // Time-outs applied when the port opens: a one-byte read waits at most
    // 200 ms, a write of n bytes 100 x n + 100 ms.
    static constexpr CommTimeouts kOpenTimeouts{10, 100, 100, 100, 100};
    // The pauses of the open and close sequences: between the two passes of
    // the line settings, after them for an LC-60, around a reopening.
    static constexpr unsigned kLinePassGapMs = 140;
    static constexpr unsigned kLc60SettleMs = 200;
    static constexpr unsigned kReopenPauseMs = 100;
    static constexpr unsigned kPurgeAll = kPurgeTxAbort | kPurgeRxAbort | kPurgeTxClear | kPurgeRxClear;

    // settings: the port, its speed and its cable; stopBits: the write's stop
    // bits, read when the line is set; log: where the write's log lines go.
    CommPort(CommDevice& device, const PortSettings& settings, const StopBits& stopBits, LogSink log);
    virtual ~CommPort();
    CommPort(const CommPort&) = delete;
    CommPort& operator=(const CommPort&) = delete;

    bool OpenPort();
    bool ClosePort();
    bool CreatePortHandle();
    bool SetPortState();
    // Reads n bytes. Returns n when all came, 0 on a time-out or failure
    // (bytes that came stay in the buffer). Each byte may come at most the
    // one-byte read bound of the time-outs in force after the port took the
    // one before (the first after the call). With a read clock (PaceReadsOn)
    // and a device that reads in bulk (CommDevice::ReadUpTo), the port takes
    // what has come in one device read and sleeps until the rest is due at the
    // line rate, and the bound runs from when it last took a byte; otherwise
    // one device read per byte. The log has a line per byte either way.
    int ReadData(std::uint8_t* buffer, int n);
    // Reads up to n bytes as ReadData(buffer + i, 1) for i = 0, 1, ... would,
    // stopping at the first that brings nothing, with their log lines; paced
    // like ReadData. Returns the number of bytes read.
    int ReadOneByOne(std::uint8_t* buffer, int n);
    // Writes n bytes in one call; n on success, 0 on failure or time-out.
    int WriteData(int n, const std::uint8_t* buffer);

    // Empties the driver's queues (kPurge* flags) of an open port; false when
    // the port is closed or the driver refused.
    bool Purge(unsigned flags);
    // Applies time-outs to the open line and keeps them as the last applied.
    void SetTimeouts(const CommTimeouts& timeouts);

    bool IsPortOpen() const { return m_portOpen; }
    const PortSettings& Settings() const { return m_settings; }
    // A log line of this write.
    void Log(std::string_view text) const { m_log.Write(text); }
    // Log lines are written at all (lets per-byte lines skip their formatting).
    bool LogEnabled() const { return m_log.enabled(); }
    // The line time of one byte at the port's speed: start bit, data bits,
    // parity and stop bits, in nanoseconds; 0 for a port without a speed.
    std::int64_t ByteNanos() const;
    // Why the last OpenPort failed (reason None after one that succeeded).
    const PortOpenFailure& OpenFailure() const { return m_openFailure; }
    // What the last OpenPort asked of the adapter's latency, and the answer.
    const LatencyRequest& Latency() const { return m_latency; }

  protected:
    // The pauses of the open and close sequences.
    virtual void WaitMs(unsigned ms) = 0;
    // A line for the platform's debugger output.
    virtual void DebugOutput(const std::string& text) = 0;
    // Reads sleep on this clock until their bytes are due (see ReadData); it
    // must last as long as the port reads.
    void PaceReadsOn(ReadClock& clock) { m_readClock = &clock; }

    CommDevice& m_device;
    const PortSettings m_settings;
    const StopBits& m_stopBits;
    LogSink m_log;
    bool m_portOpen = false;  // the handle of the open port; false when closed
    LineState m_dcb;          // line settings as read back from the driver
    CommTimeouts m_timeouts;  // the time-outs last applied
    PortOpenFailure m_openFailure;
    LatencyRequest m_latency;

  private:
    // How a run of reads is logged: as one ReadData of n bytes, or as
    // ReadData calls of one byte each.
    enum class RunLog : std::uint8_t { Frame, OneByOne };

    bool ClosePortPass();
    // ReadData and ReadOneByOne on an open port: the bytes read, or for a
    // Frame run 0 when a read failed or brought nothing.
    int ReadRun(std::uint8_t* buffer, int n, RunLog style);
    // The rest of a run one ReadByte per byte, from byte `total` on; `first`
    // is the result of a read already made for it, if any.
    int ReadRunByteByByte(std::uint8_t* buffer, int n, int total, RunLog style, const ByteRead* first);
    // The log lines of `count` bytes read at buffer[total], the first after a wait.
    void LogBytesRead(const std::uint8_t* buffer, int total, int count, bool waited, int n, RunLog style);

    ReadClock* m_readClock = nullptr;
};

}  // namespace tav
