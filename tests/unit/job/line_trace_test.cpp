// The flight recorder in memory: its bounds and the gap it names, received
// bytes joined by time, and the recording device that forwards every call.
#include <gtest/gtest.h>

#include "fake_comm_device.h"
#include "job/line_trace.h"
#include "serial/comm_port.h"
#include "virtual_clock.h"

namespace tav {
namespace {

TraceEvent Tx(std::int64_t micros, std::vector<std::uint8_t> bytes) {
    return {micros, TraceEventKind::Tx, std::move(bytes), {}};
}
TraceEvent Rx(std::int64_t micros, std::vector<std::uint8_t> bytes) {
    return {micros, TraceEventKind::Rx, std::move(bytes), {}};
}

// What a list of events reads as: "tx 3", "rx 1 2", "gap 4", "timeout 200".
std::vector<std::string> Shown(const std::vector<TraceEvent>& events) {
    std::vector<std::string> out;
    for (const TraceEvent& e : events) {
        std::string text = TraceEventName(e.kind);
        for (const std::uint8_t b : e.bytes) text += " " + std::to_string(b);
        if (!e.text.empty()) text += " " + e.text;
        out.push_back(text);
    }
    return out;
}

TEST(LineTrace, KeepsTheHeadWholeAndARingOfTheEndWithTheGapBetween) {
    struct Case {
        const char* name;
        LineTraceBounds bounds;
        std::vector<std::size_t> sizes;  // one Tx of this many bytes each, valued by its place
        std::vector<std::string> kept;   // first byte of each kept event, or "gap N"
    };
    const Case cases[] = {
        {"nothing left out", {4, 100, 3, 100, 2000}, {1, 1, 1, 1, 1, 1}, {"0", "1", "2", "3", "4", "5"}},
        {"events bound",
         {4, 100, 3, 100, 2000},
         std::vector<std::size_t>(10, 1),
         {"0", "1", "2", "3", "gap 3", "7", "8", "9"}},
        // The head closes at the first event that does not fit, even if a
        // later, smaller one would.
        {"head bytes", {10, 10, 3, 100, 2000}, {4, 4, 4, 1, 1}, {"0", "1", "2", "3", "4"}},
        {"tail bytes", {2, 100, 10, 10, 2000}, {1, 1, 4, 4, 4, 4, 4}, {"0", "1", "gap 3", "5", "6"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LineTrace trace(c.bounds);
        for (std::size_t i = 0; i < c.sizes.size(); ++i)
            trace.Add(Tx(std::int64_t(i) * 10, std::vector<std::uint8_t>(c.sizes[i], std::uint8_t(i))));
        std::vector<std::string> kept;
        std::int64_t last = -1;
        for (const TraceEvent& e : trace.Events()) {
            EXPECT_GE(e.micros, last);
            last = e.micros;
            kept.push_back(e.kind == TraceEventKind::Gap ? "gap " + e.text : std::to_string(e.bytes.at(0)));
        }
        EXPECT_EQ(kept, c.kept);
    }
}

TEST(LineTrace, JoinsReceivedBytesCloseInTimeAndCountsReadFailures) {
    LineTrace trace;
    trace.Add(Rx(0, {1}));
    trace.Add(Rx(1500, {2}));
    trace.Add(Rx(3400, {3}));  // 1.9 ms after the last byte, 3.4 ms after the first
    trace.Add(Rx(5500, {4}));  // 2.1 ms: a new answer
    trace.Add(Tx(5600, {9}));
    trace.Add(Rx(5700, {5}));  // after a write, always a new event
    trace.AddText(5800, TraceEventKind::ReadFailed, {});
    trace.AddText(5900, TraceEventKind::ReadFailed, {});
    trace.AddText(6000, TraceEventKind::ReadFailed, {});
    trace.AddText(6100, TraceEventKind::Close, {});
    trace.Add(Rx(6000, {6}));  // an earlier time is taken as the last one
    const std::vector<TraceEvent> events = trace.Events();
    EXPECT_EQ(Shown(events), (std::vector<std::string>{"rx 1 2 3", "rx 4", "tx 9", "rx 5", "read-failed 3",
                                                       "close", "rx 6"}));
    EXPECT_EQ(events[0].micros, 0);
    EXPECT_EQ(events[3].micros, 5700);
    EXPECT_EQ(events[4].micros, 5800);
    EXPECT_EQ(events.back().micros, 6100);

    // A line-rate run longer than one event holds goes on in the next.
    LineTrace run;
    const std::uint8_t byte = 7;
    for (std::size_t i = 0; i < kMaxTraceEventBytes + 3; ++i)
        run.AddBytes(std::int64_t(i), TraceEventKind::Rx, &byte, 1);
    ASSERT_EQ(run.Events().size(), 2u);
    EXPECT_EQ(run.Events()[0].bytes.size(), kMaxTraceEventBytes);
    EXPECT_EQ(run.Events()[1].bytes.size(), 3u);
}

// The recording device over the scripted one: every call reaches the
// scripted device as it would without the recorder, and the trace tells what
// each did, on the write's clock.
TEST(RecordingCommDevice, ForwardsEveryCallAndRecordsIt) {
    const auto drive = [](CommDevice& d, test::FakeCommDevice& fake, test::VirtualClock& clock) {
        EXPECT_TRUE(d.Open(7));
        d.SetupQueues(2060, 2060);
        LineState line;
        EXPECT_TRUE(d.GetLineState(line));
        line.baudRate = 38400;
        line.dtrControl = DtrControl::Enable;
        line.rtsControl = RtsControl::Disable;
        EXPECT_TRUE(d.SetLineState(line));
        d.SetTimeouts(CommPort::kOpenTimeouts);
        EXPECT_EQ(d.ReadLatencyTimer(), 16);
        bool on = true;
        EXPECT_TRUE(d.GetLowLatency(on).done);
        EXPECT_FALSE(on);
        EXPECT_TRUE(d.SetLowLatency(true).done);
        fake.timerRefusal = "Permission denied";
        EXPECT_FALSE(d.WriteLatencyTimer(1).done);
        EXPECT_TRUE(d.Purge(kPurgeRxAbort | kPurgeRxClear));
        clock.Advance(1000);
        const std::uint8_t frame[] = {0x5C, 0x00, 0x01, 0x5D};
        EXPECT_EQ(d.Write(frame, 4), 4);
        std::uint8_t byte = 0;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(d.ReadByte(&byte).delivered, 1);
        EXPECT_EQ(d.ReadByte(&byte).status, ByteRead::Status::Waited);  // 200 ms of nothing
        fake.failNext["ReadByte"] = 2;
        fake.failNext["Write"] = 1;
        d.ReadByte(&byte);
        d.ReadByte(&byte);
        EXPECT_EQ(d.Write(frame, 4), 0);
        EXPECT_TRUE(d.Escape(EscapeCode::ClrDtr));
        EXPECT_TRUE(d.Close());
    };
    test::VirtualClock bareClock;
    test::FakeCommDevice bare(bareClock);
    bare.latencyTimer = 16;
    bare.lowLatencyRefusal.clear();
    drive(bare, bare, bareClock);

    test::VirtualClock clock;
    test::FakeCommDevice fake(clock);
    fake.latencyTimer = 16;
    fake.lowLatencyRefusal.clear();
    LineTrace trace;
    RecordingCommDevice recorder(fake, clock, trace, "/dev/ttyUSB0");
    drive(recorder, fake, clock);
    EXPECT_EQ(fake.calls, bare.calls);
    EXPECT_EQ(fake.latencyCalls, bare.latencyCalls);
    EXPECT_EQ(fake.writes, bare.writes);

    const std::vector<TraceEvent> events = trace.Events();
    EXPECT_EQ(Shown(events),
              (std::vector<std::string>{"open /dev/ttyUSB0", "line 38400 8N1 dtr=on rts=off",
                                        "timeouts 10 100 100 100 100", "latency-timer read 16",
                                        "low-latency get off", "low-latency set on done",
                                        "latency-timer write 1 refused: Permission denied", "purge 0A",
                                        "tx 92 0 1 93", "rx 92 0 1 93", "timeout 200", "read-failed 2",
                                        "tx 92 0 1 93", "write-failed 0 of 4", "escape clr-dtr", "close"}));
    EXPECT_TRUE(trace.PortOpened());
    // Times on the write's clock, from the recorder's start.
    EXPECT_EQ(events[0].micros, 0);
    EXPECT_EQ(events[8].micros, 1000);
    EXPECT_EQ(events[11].micros, 1000 + 200'000);

    // A port that does not open: why, and nothing opened.
    LineTrace refused;
    test::FakeCommDevice absent(clock);
    absent.failNext["Open"] = 1;
    absent.openFailure.reason = PortOpenReason::NoSuchDevice;
    absent.openFailure.device = "/dev/ttyUSB9";
    absent.openFailure.systemText = "No such file or directory";
    RecordingCommDevice openFails(absent, clock, refused);
    EXPECT_FALSE(openFails.Open(9));
    EXPECT_EQ(
        Shown(refused.Events()),
        (std::vector<std::string>{"open-failed /dev/ttyUSB9: no such device (No such file or directory)"}));
    EXPECT_FALSE(refused.PortOpened());
}

}  // namespace
}  // namespace tav
