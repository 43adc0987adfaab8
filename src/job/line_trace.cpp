/*
 * Records a bounded in-memory trace of serial traffic and port operations. LineTrace keeps early
 * events whole in a head until its count or byte bound is first exceeded. Later events go into a
 * fixed ring that drops its oldest entries to stay within tailEvents and tailBytes, counting each
 * drop. Events() stitches head, one Gap marker and ring together, and byte buffers of dropped ring
 * events are pooled for reuse. RecordingCommDevice forwards each call to another device, then
 * notes the outcome timed since its own construction.
 */
#include "job/line_trace.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tav {

// A value outside the enumerators falls through the switch and returns "?".
const char* TraceEventName(TraceEventKind kind) {
    switch (kind) {
        case TraceEventKind::Tx:
            return "tx";
        case TraceEventKind::Rx:
            return "rx";
        case TraceEventKind::Timeout:
            return "timeout";
        case TraceEventKind::ReadFailed:
            return "read-failed";
        case TraceEventKind::WriteFailed:
            return "write-failed";
        case TraceEventKind::Open:
            return "open";
        case TraceEventKind::OpenFailed:
            return "open-failed";
        case TraceEventKind::Close:
            return "close";
        case TraceEventKind::Line:
            return "line";
        case TraceEventKind::Timeouts:
            return "timeouts";
        case TraceEventKind::Purge:
            return "purge";
        case TraceEventKind::Escape:
            return "escape";
        case TraceEventKind::LowLatency:
            return "low-latency";
        case TraceEventKind::LatencyTimer:
            return "latency-timer";
        case TraceEventKind::Gap:
            return "gap";
    }
    return "?";
}

// ------------------------------------------------------------------ LineTrace

LineTrace::LineTrace(const LineTraceBounds& bounds) : m_bounds(bounds) {
    // At least one ring slot, so the modulo by m_ring.size() in Append, Last, DropOldest and
    // Events never divides by zero.
    m_bounds.tailEvents = std::max<std::size_t>(m_bounds.tailEvents, 1);
}

// The first event that would exceed either head bound closes the head for good, even if a later
// smaller event would fit. Head events are therefore always an unbroken prefix of the recording.
TraceEvent& LineTrace::Append(std::int64_t micros, TraceEventKind kind, std::size_t size) {
    TraceEvent* slot = nullptr;
    if (!m_headClosed) {
        if (m_head.size() < m_bounds.headEvents && m_headBytes + size <= m_bounds.headBytes) {
            m_headBytes += size;
            slot = &m_head.emplace_back();
        } else {
            m_headClosed = true;
        }
    }
    if (slot == nullptr) {
        // The ring is sized only when the first event falls past the head.
        if (m_ring.empty()) m_ring.resize(m_bounds.tailEvents);
        // Evicts the oldest until a slot is free and the new size fits tailBytes. With 24 KiB
        // allowed and 20 KiB held, a 6 KiB event drops events until at most 18 KiB remain. An
        // event larger than tailBytes empties the ring and is still stored.
        while (m_count > 0 && (m_count == m_ring.size() || m_tailBytes + size > m_bounds.tailBytes))
            DropOldest();
        slot = &m_ring[(m_start + m_count) % m_ring.size()];
        ++m_count;
        m_tailBytes += size;
        // The slot keeps the buffers of the event it held before.
        slot->bytes.clear();
        slot->text.clear();
        // Byte events ask for a buffer of at least their size, and at least one byte; text events
        // hand their byte buffer back to the spare pool.
        Reuse(*slot,
              kind == TraceEventKind::Tx || kind == TraceEventKind::Rx ? std::max<std::size_t>(size, 1) : 0);
    }
    slot->micros = micros;
    slot->kind = kind;
    return *slot;
}

namespace {

// Spare buffers kept at most; the ring's byte bound keeps far fewer in use.
constexpr std::size_t kMaxSpareBuffers = 64;

}  // namespace

// With size zero, the event's buffer joins the pool while the pool holds fewer than 64. Otherwise
// a buffer already large enough stays. Failing that, the largest spare replaces it only if it
// holds at least size bytes.
void LineTrace::Reuse(TraceEvent& event, std::size_t size) {
    if (size == 0) {
        if (event.bytes.capacity() > 0 && m_spare.size() < kMaxSpareBuffers) {
            m_spare.push_back(std::move(event.bytes));
            event.bytes = std::vector<std::uint8_t>();
        }
        return;
    }
    if (event.bytes.capacity() >= size) return;
    std::size_t best = m_spare.size();
    for (std::size_t i = 0; i < m_spare.size(); ++i)
        if (best == m_spare.size() || m_spare[i].capacity() > m_spare[best].capacity()) best = i;
    // When no spare is large enough, the event keeps its own buffer and the caller's assign grows
    // it.
    if (best == m_spare.size() || m_spare[best].capacity() < size) return;
    // The event's current bytes are copied into the spare before the swap, so they survive the
    // exchange; in Append they were already cleared.
    m_spare[best].assign(event.bytes.begin(), event.bytes.end());
    std::swap(event.bytes, m_spare[best]);
    // The event's old buffer now sits in the pool. An empty one is removed by swapping it with the
    // last entry, so the pool keeps only buffers worth reusing.
    if (m_spare[best].capacity() == 0) {
        std::swap(m_spare[best], m_spare.back());
        m_spare.pop_back();
    }
}

void LineTrace::DropOldest() {
    // Its byte count is released and it is counted in m_leftOut, which the Gap event reports.
    m_tailBytes -= m_ring[m_start].bytes.size();
    Reuse(m_ring[m_start], 0);  // its buffer serves the next event
    m_start = (m_start + 1) % m_ring.size();
    --m_count;
    ++m_leftOut;
}

TraceEvent* LineTrace::Last() {
    // Once the ring has received an event it always holds at least one, so the newest event is
    // there. Otherwise it is the head's last event, or null before any event.
    if (m_count > 0) return &m_ring[(m_start + m_count - 1) % m_ring.size()];
    return m_head.empty() ? nullptr : &m_head.back();
}

// In the ring, growth always succeeds and evicts older events to pay for it. In the head it
// succeeds only within headBytes; headEvents is unaffected because no event is added.
bool LineTrace::Grow(std::size_t more) {
    if (m_count > 0) {
        m_tailBytes += more;
        // Never the growing event itself.
        while (m_tailBytes > m_bounds.tailBytes && m_count > 1) DropOldest();
        return true;
    }
    if (m_headClosed || m_headBytes + more > m_bounds.headBytes) return false;
    m_headBytes += more;
    return true;
}

void LineTrace::AddRx(std::int64_t micros, const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    TraceEvent* last = Last();
    // Joins only if the last event is Rx, this chunk came within rxJoinMicros of the previous Rx,
    // and the total stays within 4096 bytes. Grow is tested last, so bytes are charged only when
    // every other condition holds. With a 2000 µs window, chunks at 10000 and 11500 join, and one
    // at 14000 does not.
    if (last != nullptr && last->kind == TraceEventKind::Rx &&
        micros - m_lastRxMicros <= m_bounds.rxJoinMicros &&
        last->bytes.size() + size <= kMaxTraceEventBytes && Grow(size)) {
        last->bytes.insert(last->bytes.end(), data, data + size);
    } else {
        // Otherwise the data is split into events of at most 4096 bytes: 9000 bytes become 4096,
        // 4096 and 808.
        for (std::size_t at = 0; at < size; at += kMaxTraceEventBytes) {
            const std::size_t n = std::min(kMaxTraceEventBytes, size - at);
            Append(micros, TraceEventKind::Rx, n).bytes.assign(data + at, data + at + n);
        }
    }
    // Updated whether or not the chunk joined, so the window runs from the latest chunk, not from
    // the start of the event.
    m_lastRxMicros = micros;
}

void LineTrace::AddReadFailed(std::int64_t micros, std::uint64_t count) {
    TraceEvent* last = Last();
    // A run of failures stays one event whose text is rewritten to the running total; any other
    // event in between starts a fresh count.
    if (last != nullptr && last->kind == TraceEventKind::ReadFailed) {
        m_readFailures += count;
    } else {
        last = &Append(micros, TraceEventKind::ReadFailed, 0);
        m_readFailures = count;
    }
    last->text = std::to_string(m_readFailures);
}

void LineTrace::AddBytes(std::int64_t micros, TraceEventKind kind, const std::uint8_t* data,
                         std::size_t size) {
    // Clamps to the latest time seen, so events never go back in time.
    micros = std::max(micros, m_lastMicros);
    m_lastMicros = micros;
    if (kind == TraceEventKind::Rx) {
        AddRx(micros, data, size);
        return;
    }
    for (std::size_t at = 0; at < size; at += kMaxTraceEventBytes) {
        const std::size_t n = std::min(kMaxTraceEventBytes, size - at);
        Append(micros, kind, n).bytes.assign(data + at, data + at + n);
    }
}

void LineTrace::AddText(std::int64_t micros, TraceEventKind kind, std::string_view text) {
    micros = std::max(micros, m_lastMicros);
    m_lastMicros = micros;
    // The text of a ReadFailed is ignored here; each call counts one failure.
    if (kind == TraceEventKind::ReadFailed) {
        AddReadFailed(micros, 1);
        return;
    }
    // Only Open sets this, and RecordingCommDevice notes Open only after a successful open.
    if (kind == TraceEventKind::Open) m_opened = true;
    Append(micros, kind, 0).text.assign(text.data(), text.size());
}

// Routes a whole event through the same paths as the direct adders, so joining, splitting,
// counting and clamping apply alike.
void LineTrace::Add(TraceEvent event) {
    switch (event.kind) {
        case TraceEventKind::Tx:
        case TraceEventKind::Rx:
            AddBytes(event.micros, event.kind, event.bytes.data(), event.bytes.size());
            return;
        case TraceEventKind::ReadFailed: {
            std::uint64_t count = 0;
            for (const char c : event.text) {
                // The text must be all decimal digits. A non-digit, or a count already above 2^40,
                // resets it to zero, and zero (including empty text) counts as one failure. "12"
                // adds 12, and "1x" adds 1.
                if (c < '0' || c > '9' || count > (1ull << 40)) {
                    count = 0;
                    break;
                }
                count = count * 10 + std::uint64_t(c - '0');
            }
            // Clamped here because AddReadFailed does not clamp on its own.
            const std::int64_t micros = std::max(event.micros, m_lastMicros);
            m_lastMicros = micros;
            AddReadFailed(micros, count > 0 ? count : 1);
            return;
        }
        default:
            AddText(event.micros, event.kind, event.text);
    }
}

// Returns copies in recording order: head first, then the ring from its oldest slot.
std::vector<TraceEvent> LineTrace::Events() const {
    std::vector<TraceEvent> events;
    events.reserve(m_head.size() + m_count + 1);
    events.insert(events.end(), m_head.begin(), m_head.end());
    if (m_leftOut > 0) {
        TraceEvent gap;
        gap.kind = TraceEventKind::Gap;
        // The Gap takes the last head time, or the oldest ring time when the head is empty.
        gap.micros = !m_head.empty() ? m_head.back().micros : m_count > 0 ? m_ring[m_start].micros : 0;
        gap.text = std::to_string(m_leftOut);
        events.push_back(std::move(gap));
    }
    for (std::size_t i = 0; i < m_count; ++i) events.push_back(m_ring[(m_start + i) % m_ring.size()]);
    return events;
}

// ------------------------------------------------------- RecordingCommDevice

namespace {

// Appends "failed" when the operation failed, with a space only if text precedes it. A failed
// Close notes "failed"; a refused line setting notes its settings then " failed".
std::string WithFailure(std::string text, bool done) {
    if (!done) text += text.empty() ? "failed" : " failed";
    return text;
}

const char* OpenReasonWords(PortOpenReason reason) {
    switch (reason) {
        case PortOpenReason::None:
            return "no reason given";
        case PortOpenReason::NoSuchDevice:
            return "no such device";
        case PortOpenReason::PermissionDenied:
            return "permission denied";
        case PortOpenReason::InUse:
            return "in use";
        case PortOpenReason::NotSerial:
            return "not a serial port";
        case PortOpenReason::LineSettings:
            return "line settings refused";
        case PortOpenReason::Other:
            break;
    }
    // Other and any unlisted value read as "failed".
    return "failed";
}

// Gives, for example, "set on done" or "set on refused: " followed by the system text.
std::string AnswerText(const char* what, const DriverAnswer& answer) {
    return std::string(what) + (answer.done ? " done" : " refused: " + answer.systemText);
}

}  // namespace

std::string LineStateText(const LineState& state) {
    static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    static const char* const kStop[] = {"1", "1.5", "2"};
    static const char* const kDtr[] = {"off", "on", "handshake"};
    static const char* const kRts[] = {"off", "on", "handshake", "toggle"};
    // Each table is indexed by the enum's numeric value; a value past the table's end shows the
    // first entry instead of reading out of bounds.
    const auto pick = [](const auto& table, auto value) {
        const auto i = static_cast<std::size_t>(value);
        return i < std::size(table) ? table[i] : table[0];
    };
    char text[96];
    // Parity letter and stop bits follow the data-bit count: parity 0 and stop bits 0 at 38400
    // baud and 8 bits read "38400 8N1".
    std::snprintf(text, sizeof text, "%u %u%c%s dtr=%s rts=%s", unsigned(state.baudRate),
                  unsigned(state.byteSize), pick(kParity, state.parity), pick(kStop, state.stopBits),
                  pick(kDtr, state.dtrControl), pick(kRts, state.rtsControl));
    return text;
}

RecordingCommDevice::RecordingCommDevice(CommDevice& inner, Clock& clock, LineTrace& trace,
                                         std::string deviceName)
    : m_inner(inner),
      m_clock(clock),
      m_trace(trace),
      m_deviceName(std::move(deviceName)),
      m_start(clock.Now()) {}

// Negative elapsed ticks count as zero. Splitting into whole seconds and a remainder keeps the
// multiplication from overflowing. At 10 MHz, 25000005 ticks give 2 s plus 5000005 × 1000000 /
// 10000000 = 500000, so 2500000 µs.
std::int64_t RecordingCommDevice::Micros() {
    std::int64_t ticks = m_clock.Now() - m_start;
    if (ticks < 0) ticks = 0;
    const std::int64_t frequency = m_clock.Frequency();
    if (frequency <= 0) return ticks * 1000;  // a millisecond counter
    return ticks / frequency * 1'000'000 + ticks % frequency * 1'000'000 / frequency;
}

bool RecordingCommDevice::Open(int portNumber) {
    // Forwards first, then notes. A failure note uses the failure's device name when it has one,
    // then the reason words and the system text.
    const bool opened = m_inner.Open(portNumber);
    const std::string name = m_deviceName.empty() ? "COM" + std::to_string(portNumber) : m_deviceName;
    if (opened) {
        Note(TraceEventKind::Open, name);
    } else {
        const PortOpenFailure failure = m_inner.LastOpenFailure();
        std::string text = (failure.device.empty() ? name : failure.device) + ": ";
        text += OpenReasonWords(failure.reason);
        if (!failure.systemText.empty()) text += " (" + failure.systemText + ")";
        Note(TraceEventKind::OpenFailed, text);
    }
    return opened;
}

bool RecordingCommDevice::Close() {
    const bool closed = m_inner.Close();
    Note(TraceEventKind::Close, WithFailure({}, closed));
    return closed;
}

bool RecordingCommDevice::SetLineState(const LineState& state) {
    const bool done = m_inner.SetLineState(state);
    Note(TraceEventKind::Line, WithFailure(LineStateText(state), done));
    return done;
}

bool RecordingCommDevice::SetTimeouts(const CommTimeouts& t) {
    const bool done = m_inner.SetTimeouts(t);
    // The one-byte read bound of these time-outs is kept, so later Timeout notes state how long a
    // read waited.
    m_readBoundMs = OneByteReadBound(t);
    char text[96];
    std::snprintf(text, sizeof text, "%u %u %u %u %u", unsigned(t.readIntervalTimeout),
                  unsigned(t.readTotalTimeoutMultiplier), unsigned(t.readTotalTimeoutConstant),
                  unsigned(t.writeTotalTimeoutMultiplier), unsigned(t.writeTotalTimeoutConstant));
    Note(TraceEventKind::Timeouts, WithFailure(text, done));
    return done;
}

bool RecordingCommDevice::Purge(unsigned flags) {
    const bool done = m_inner.Purge(flags);
    char text[16];
    // Only the low byte of the flags is shown, as two hex digits.
    std::snprintf(text, sizeof text, "%02X", flags & 0xFFu);
    Note(TraceEventKind::Purge, WithFailure(text, done));
    return done;
}

bool RecordingCommDevice::Escape(EscapeCode code) {
    static const char* const kNames[] = {"set-rts", "clr-rts", "set-dtr", "clr-dtr"};
    const bool done = m_inner.Escape(code);
    const auto i = static_cast<std::size_t>(code);
    // The enum's numeric value indexes the names; codes beyond the four show "?".
    Note(TraceEventKind::Escape, WithFailure(i < std::size(kNames) ? kNames[i] : "?", done));
    return done;
}

ByteRead RecordingCommDevice::ReadByte(std::uint8_t* dest) {
    const ByteRead r = m_inner.ReadByte(dest);
    // A failure extends the ReadFailed run, a delivered byte is recorded as Rx, and a wait with
    // nothing notes a Timeout. Any other result is not noted.
    if (r.status == ByteRead::Status::Failed) {
        m_trace.AddText(Micros(), TraceEventKind::ReadFailed, {});
    } else if (r.delivered > 0 && dest != nullptr) {
        m_trace.AddBytes(Micros(), TraceEventKind::Rx, dest, 1);
    } else if (r.status == ByteRead::Status::Waited) {
        char text[16];
        // A negative bound is shown as 0.
        std::snprintf(text, sizeof text, "%d", std::max(m_readBoundMs, 0));
        Note(TraceEventKind::Timeout, text);
    }
    return r;
}

ChunkRead RecordingCommDevice::ReadUpTo(std::uint8_t* dest, int n, std::int64_t waitMicros) {
    const ChunkRead r = m_inner.ReadUpTo(dest, n, waitMicros);
    if (r.status == ByteRead::Status::Failed) {
        m_trace.AddText(Micros(), TraceEventKind::ReadFailed, {});
    } else if (r.delivered > 0 && dest != nullptr) {
        m_trace.AddBytes(Micros(), TraceEventKind::Rx, dest, std::size_t(r.delivered));
    } else if (r.status == ByteRead::Status::Waited) {
        // A read by the time-outs in force waits as they say; a bulk read its own wait.
        const long long ms = r.bulk ? (waitMicros + 999) / 1000 : std::max(m_readBoundMs, 0);
        Note(TraceEventKind::Timeout, std::to_string(ms));
    }
    return r;
}

int RecordingCommDevice::Write(const std::uint8_t* data, int n) {
    const int written = m_inner.Write(data, n);
    // Non-positive counts or null data are forwarded but not recorded.
    if (n <= 0 || data == nullptr) return written;
    // The bytes offered are recorded as Tx even when the device took fewer, and a WriteFailed "k
    // of n" note follows.
    m_trace.AddBytes(Micros(), TraceEventKind::Tx, data, std::size_t(n));
    if (written < n) {
        char text[48];
        std::snprintf(text, sizeof text, "%d of %d", std::max(written, 0), n);
        Note(TraceEventKind::WriteFailed, text);
    }
    return written;
}

DriverAnswer RecordingCommDevice::GetLowLatency(bool& on) {
    const DriverAnswer answer = m_inner.GetLowLatency(on);
    // On success the note gives the flag's current value; on refusal it gives the system text.
    Note(TraceEventKind::LowLatency,
         answer.done ? std::string(on ? "get on" : "get off") : AnswerText("get", answer));
    return answer;
}

DriverAnswer RecordingCommDevice::SetLowLatency(bool on) {
    const DriverAnswer answer = m_inner.SetLowLatency(on);
    Note(TraceEventKind::LowLatency, AnswerText(on ? "set on" : "set off", answer));
    return answer;
}

int RecordingCommDevice::ReadLatencyTimer() {
    const int ms = m_inner.ReadLatencyTimer();
    // A negative result is noted as "read none".
    Note(TraceEventKind::LatencyTimer, ms < 0 ? std::string("read none") : "read " + std::to_string(ms));
    return ms;
}

DriverAnswer RecordingCommDevice::WriteLatencyTimer(int ms) {
    const DriverAnswer answer = m_inner.WriteLatencyTimer(ms);
    Note(TraceEventKind::LatencyTimer, AnswerText(("write " + std::to_string(ms)).c_str(), answer));
    return answer;
}

}  // namespace tav
