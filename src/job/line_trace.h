#pragma once
// The flight recorder of a write: what went over the line and what was done
// to the port, kept in memory while the write runs. Bounded: the first events
// (the synchronisation, the identification and the first blocks) are kept
// whole, then a ring keeps the last ones (the blocks before the end). A
// failed write saves it as a text file (job/trace_file.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/clock.h"
#include "serial/comm_device.h"

namespace tav {

enum class TraceEventKind : std::uint8_t {
    Tx,            // bytes the PC wrote
    Rx,            // bytes the PC read (consecutive bytes close in time join)
    Timeout,       // a read waited and got nothing; text: its bound in ms
    ReadFailed,    // a read could not be made; text: how many in a row
    WriteFailed,   // a write took fewer bytes than given; text: "k of n"
    Open,          // the port opened; text: the device
    OpenFailed,    // it did not; text: why
    Close,         // the port closed
    Line,          // line settings set; text: "38400 8N1 dtr=on rts=on"
    Timeouts,      // time-outs set; text: the five values
    Purge,         // queues emptied; text: the flags in hex
    Escape,        // a modem line set or cleared; text: "set-dtr" ...
    LowLatency,    // the driver's low-latency flag asked or set, and its answer
    LatencyTimer,  // the adapter's latency timer read or written
    Gap,           // events left out between the head and the tail; text: how many
};

// The name of a kind in a trace file ("tx", "read-failed", ...).
const char* TraceEventName(TraceEventKind kind);

struct TraceEvent {
    std::int64_t micros = 0;  // since the recording began
    TraceEventKind kind = TraceEventKind::Tx;
    std::vector<std::uint8_t> bytes;  // Tx, Rx
    std::string text;                 // every other kind
};

// Most bytes one Tx or Rx event holds; a longer write is split, a longer run
// of received bytes starts a new event.
inline constexpr std::size_t kMaxTraceEventBytes = 4096;

struct LineTraceBounds {
    std::size_t headEvents = 1500;  // kept whole from the start
    std::size_t headBytes = 40 * 1024;
    std::size_t tailEvents = 600;  // the ring of the last events
    std::size_t tailBytes = 24 * 1024;
    std::int64_t rxJoinMicros = 2000;  // received bytes this close join one event
};

class LineTrace {
  public:
    explicit LineTrace(const LineTraceBounds& bounds = {});

    // Appends an event. Times never go backwards: an earlier time is taken
    // as the last one. A Rx event joins the last event when that is Rx and
    // its last byte came within rxJoinMicros; consecutive ReadFailed events
    // become one with their count.
    void Add(TraceEvent event);
    // The same without building an event first: no allocation once the ring
    // has been round once.
    void AddBytes(std::int64_t micros, TraceEventKind kind, const std::uint8_t* data, std::size_t size);
    void AddText(std::int64_t micros, TraceEventKind kind, std::string_view text);

    // The head, then one Gap event naming how many events were left out
    // (only when some were), then the tail.
    std::vector<TraceEvent> Events() const;
    // Events dropped from the ring so far.
    std::size_t LeftOut() const { return m_leftOut; }
    // Whether the port opened during the recording.
    bool PortOpened() const { return m_opened; }

  private:
    TraceEvent& Append(std::int64_t micros, TraceEventKind kind, std::size_t size);
    TraceEvent* Last();
    // Gives the event a byte buffer of at least `size` bytes from the spare
    // ones when it has none that large; an event without bytes gives its
    // buffer back.
    void Reuse(TraceEvent& event, std::size_t size);
    // Room for `more` bytes in the last event; false when it must not grow.
    bool Grow(std::size_t more);
    void DropOldest();
    void AddRx(std::int64_t micros, const std::uint8_t* data, std::size_t size);
    void AddReadFailed(std::int64_t micros, std::uint64_t count);

    LineTraceBounds m_bounds;
    std::vector<TraceEvent> m_head;
    std::size_t m_headBytes = 0;
    bool m_headClosed = false;
    std::vector<TraceEvent> m_ring;  // tailEvents slots, reused
    // The byte buffers of events dropped from the ring, for the next ones:
    // once the ring has been round, the recording allocates nothing.
    std::vector<std::vector<std::uint8_t>> m_spare;
    std::size_t m_start = 0;
    std::size_t m_count = 0;
    std::size_t m_tailBytes = 0;
    std::size_t m_leftOut = 0;
    std::int64_t m_lastMicros = 0;
    std::int64_t m_lastRxMicros = 0;
    std::uint64_t m_readFailures = 0;  // of the last event, when it is ReadFailed
    bool m_opened = false;
};

// A serial device that forwards every call to another one unchanged and
// records it in a trace, timed on the write's clock from its construction.
class RecordingCommDevice final : public CommDevice {
  public:
    // deviceName: what the Open event names (the port's number when empty).
    RecordingCommDevice(CommDevice& inner, Clock& clock, LineTrace& trace, std::string deviceName = {});

    bool Open(int portNumber) override;
    PortOpenFailure LastOpenFailure() const override { return m_inner.LastOpenFailure(); }
    bool Close() override;
    bool IsOpen() const override { return m_inner.IsOpen(); }
    bool SetupQueues(std::uint32_t inputBytes, std::uint32_t outputBytes) override {
        return m_inner.SetupQueues(inputBytes, outputBytes);
    }
    bool GetLineState(LineState& state) override { return m_inner.GetLineState(state); }
    bool SetLineState(const LineState& state) override;
    bool SetEventMask(std::uint32_t mask) override { return m_inner.SetEventMask(mask); }
    bool SetTimeouts(const CommTimeouts& timeouts) override;
    bool Purge(unsigned flags) override;
    bool Escape(EscapeCode code) override;
    ByteRead ReadByte(std::uint8_t* dest) override;
    ChunkRead ReadUpTo(std::uint8_t* dest, int n, std::int64_t waitMicros) override;
    int Write(const std::uint8_t* data, int n) override;
    DriverAnswer GetLowLatency(bool& on) override;
    DriverAnswer SetLowLatency(bool on) override;
    int ReadLatencyTimer() override;
    DriverAnswer WriteLatencyTimer(int ms) override;

  private:
    std::int64_t Micros();
    void Note(TraceEventKind kind, std::string_view text) { m_trace.AddText(Micros(), kind, text); }

    CommDevice& m_inner;
    Clock& m_clock;
    LineTrace& m_trace;
    std::string m_deviceName;
    std::int64_t m_start;
    int m_readBoundMs = 0;  // of the time-outs last set
};

// The text of a Line event: "38400 8N1 dtr=on rts=on".
std::string LineStateText(const LineState& state);

}  // namespace tav
