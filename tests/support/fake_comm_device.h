#pragma once
// A scripted serial device for tests. What "the radio" sends is queued as
// bytes that are there now, or bytes that arrive at a given virtual time; a
// read with nothing there waits out its time-out on the virtual clock. Every
// call is recorded; any call can be made to fail a number of times. By
// default the line echoes what is written, like the programming cable, and
// reads go one byte per call; it can also read what has come in one call, and
// carry its bytes at a line rate.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "serial/comm_device.h"
#include "virtual_clock.h"

namespace tav::test {

class FakeCommDevice final : public CommDevice {
  public:
    explicit FakeCommDevice(VirtualClock& clock) : m_clock(clock) {}

    // ---- script
    bool echo = true;                     // every written byte comes back
    bool vanished = false;                // the cable was pulled: every call fails
    bool modemLinesRefused = false;       // like a pseudo-terminal
    std::uint32_t keptSpeed = 0;          // non-zero: the driver falls back to this speed
    std::map<std::string, int> failNext;  // call name -> number of next calls that fail
    PortOpenFailure openFailure;          // what LastOpenFailure reports
    // The adapter's latency: the driver's low-latency flag (refused with
    // lowLatencyRefusal when not empty, as ENOTTY on a pseudo-terminal), and
    // its latency timer (-1: none), which the flag brings to 1 ms as ftdi_sio
    // does; timerRefusal refuses setting the timer itself.
    bool lowLatency = false;
    std::string lowLatencyRefusal = "Inappropriate ioctl for device";
    int latencyTimer = -1;
    std::string timerRefusal;
    // Called with each write after the echo is queued; a radio answers here.
    std::function<void(const std::vector<std::uint8_t>&)> onWrite;
    // Called when a read has waited out its time-out with nothing.
    std::function<void()> onEmptyRead;
    // Reads of what has come (ReadUpTo) as the platform devices make them;
    // false: the default, one ReadByte per call.
    bool bulkReads = false;
    // Non-zero: the line carries a byte every this many microseconds, so the
    // echo and what the radio sends come one byte after another, the first a
    // byte time after it is sent, rather than all at once.
    std::int64_t lineByteMicros = 0;

    void Send(std::vector<std::uint8_t> bytes) {  // the radio sends these now
        if (lineByteMicros > 0) {
            for (auto b : bytes) {
                m_lineFree = std::max(m_lineFree, m_clock.micros()) + lineByteMicros;
                SendAt(m_lineFree, b);
            }
            return;
        }
        for (auto b : bytes) m_rx.push_back(b);
    }
    void SendAt(std::int64_t micros, std::uint8_t byte) { m_timed.push_back({micros, byte}); }
    void SendAfterMs(std::int64_t ms, std::uint8_t byte) { SendAt(m_clock.micros() + ms * 1000, byte); }

    // ---- record
    std::vector<std::string> calls;         // "Open 3", "Escape ClrDtr", "Purge 15", ...
    std::vector<std::string> latencyCalls;  // "GetLowLatency", "SetLowLatency 1", "WriteLatencyTimer 1"
    std::vector<std::vector<std::uint8_t>> writes;  // every write, whole
    std::vector<std::int64_t> openTimes;            // virtual time of each Open
    LineState line;                                 // last line state set
    CommTimeouts timeouts = {};
    int reads = 0;       // ReadByte calls
    int chunkReads = 0;  // ReadUpTo calls with bulkReads

    int CountWrites(const std::vector<std::uint8_t>& frame) const {
        int n = 0;
        for (const auto& w : writes) n += (w == frame);
        return n;
    }
    int CountCalls(const std::string& call) const {
        int n = 0;
        for (const auto& c : calls) n += (c == call);
        return n;
    }

    // ---- CommDevice
    bool Open(int portNumber) override {
        calls.push_back("Open " + std::to_string(portNumber));
        openTimes.push_back(m_clock.micros());
        if (Fails("Open")) return false;
        m_open = true;
        return true;
    }
    bool Close() override {
        calls.push_back("Close");
        const bool failed = Fails("Close");
        m_open = false;
        return !failed;
    }
    bool IsOpen() const override { return m_open; }
    PortOpenFailure LastOpenFailure() const override { return openFailure; }
    bool SetupQueues(std::uint32_t in, std::uint32_t out) override {
        calls.push_back("SetupQueues " + std::to_string(in) + " " + std::to_string(out));
        return !Fails("SetupQueues");
    }
    bool GetLineState(LineState& state) override {
        calls.push_back("GetLineState");
        if (Fails("GetLineState")) return false;
        state = line;
        if (keptSpeed != 0 && line.baudRate != 0) state.baudRate = keptSpeed;
        return true;
    }
    bool SetLineState(const LineState& state) override {
        calls.push_back("SetLineState");
        if (Fails("SetLineState")) return false;
        line = state;
        return true;
    }
    bool SetEventMask(std::uint32_t mask) override {
        calls.push_back("SetEventMask " + std::to_string(mask));
        return !Fails("SetEventMask");
    }
    bool SetTimeouts(const CommTimeouts& t) override {
        calls.push_back("SetTimeouts");
        if (Fails("SetTimeouts")) return false;
        timeouts = t;
        return true;
    }
    bool Purge(unsigned flags) override {
        calls.push_back("Purge " + std::to_string(flags));
        if (Fails("Purge")) return false;
        Arrive(m_clock.micros());
        if (flags & kPurgeRxClear) m_rx.clear();
        return true;
    }
    bool Escape(EscapeCode code) override {
        static const char* names[] = {"SetRts", "ClrRts", "SetDtr", "ClrDtr"};
        calls.push_back(std::string("Escape ") + names[int(code)]);
        if (modemLinesRefused) return false;
        return !Fails("Escape");
    }
    ByteRead ReadByte(std::uint8_t* dest) override {
        ++reads;
        if (!m_open || vanished || Fails("ReadByte")) return {ByteRead::Status::Failed, 0};
        Arrive(m_clock.micros());
        if (!m_rx.empty()) {
            *dest = m_rx.front();
            m_rx.pop_front();
            return {ByteRead::Status::Immediate, 1};
        }
        const int bound = OneByteReadBound(timeouts);
        const std::int64_t deadline = m_clock.micros() + std::int64_t(bound) * 1000;
        // The first byte due within the bound ends the wait when it comes.
        std::int64_t first = -1;
        for (const auto& t : m_timed)
            if (first < 0 || t.at < first) first = t.at;
        if (first >= 0 && first <= deadline) {
            if (first > m_clock.micros()) m_clock.Set(first);
            Arrive(m_clock.micros());
            *dest = m_rx.front();
            m_rx.pop_front();
            return {ByteRead::Status::Waited, 1};
        }
        m_clock.Set(deadline);
        if (onEmptyRead) onEmptyRead();
        return {ByteRead::Status::Waited, 0};
    }
    ChunkRead ReadUpTo(std::uint8_t* dest, int n, std::int64_t waitMicros) override {
        if (!bulkReads) return CommDevice::ReadUpTo(dest, n, waitMicros);
        ++chunkReads;
        if (!m_open || vanished || Fails("ReadUpTo")) return {ByteRead::Status::Failed, 0, true};
        Arrive(m_clock.micros());
        bool waited = false;
        if (m_rx.empty() && n > 0 && waitMicros > 0) {
            // The wait ends when the first byte due within it comes.
            waited = true;
            const std::int64_t deadline = m_clock.micros() + waitMicros;
            std::int64_t first = -1;
            for (const auto& t : m_timed)
                if (first < 0 || t.at < first) first = t.at;
            if (first < 0 || first > deadline) {
                m_clock.Set(deadline);
                if (onEmptyRead) onEmptyRead();
                return {ByteRead::Status::Waited, 0, true};
            }
            if (first > m_clock.micros()) m_clock.Set(first);
            Arrive(m_clock.micros());
        }
        int got = 0;
        while (got < n && !m_rx.empty()) {
            dest[got++] = m_rx.front();
            m_rx.pop_front();
        }
        return {waited ? ByteRead::Status::Waited : ByteRead::Status::Immediate, got, true};
    }
    int Write(const std::uint8_t* data, int n) override {
        if (!m_open || vanished || Fails("Write")) return 0;
        std::vector<std::uint8_t> bytes(data, data + n);
        writes.push_back(bytes);
        if (echo) Send(bytes);
        if (onWrite) onWrite(bytes);
        return n;
    }

    DriverAnswer GetLowLatency(bool& on) override {
        latencyCalls.push_back("GetLowLatency");
        on = lowLatency;
        if (!lowLatencyRefusal.empty()) return {false, lowLatencyRefusal};
        return {true, {}};
    }
    DriverAnswer SetLowLatency(bool on) override {
        latencyCalls.push_back(std::string("SetLowLatency ") + (on ? "1" : "0"));
        if (!lowLatencyRefusal.empty()) return {false, lowLatencyRefusal};
        lowLatency = on;
        if (on && latencyTimer > 1) latencyTimer = 1;
        return {true, {}};
    }
    int ReadLatencyTimer() override {
        latencyCalls.push_back("ReadLatencyTimer");
        return latencyTimer;
    }
    DriverAnswer WriteLatencyTimer(int ms) override {
        latencyCalls.push_back("WriteLatencyTimer " + std::to_string(ms));
        if (!timerRefusal.empty()) return {false, timerRefusal};
        latencyTimer = ms;
        return {true, {}};
    }

    std::deque<std::uint8_t>& rx() { return m_rx; }
    // Drops the bytes that were going to arrive later.
    void CancelScheduled() {
        m_timed.clear();
        m_lineFree = 0;
    }
    // Forgets everything the radio has sent or was going to send.
    void ClearLine() {
        m_rx.clear();
        CancelScheduled();
    }

  private:
    struct Timed {
        std::int64_t at;
        std::uint8_t byte;
    };

    bool Fails(const std::string& name) {
        if (vanished) return true;
        auto it = failNext.find(name);
        if (it == failNext.end() || it->second == 0) return false;
        --it->second;
        return true;
    }
    void Arrive(std::int64_t now) {
        // Bytes due by now join the queue in time order.
        std::stable_sort(m_timed.begin(), m_timed.end(),
                         [](const Timed& a, const Timed& b) { return a.at < b.at; });
        while (!m_timed.empty() && m_timed.front().at <= now) {
            m_rx.push_back(m_timed.front().byte);
            m_timed.erase(m_timed.begin());
        }
    }

    VirtualClock& m_clock;
    bool m_open = false;
    std::deque<std::uint8_t> m_rx;
    std::vector<Timed> m_timed;
    std::int64_t m_lineFree = 0;  // when the line's last byte is in (lineByteMicros)
};

}  // namespace tav::test
