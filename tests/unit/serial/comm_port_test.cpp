// The port layer over a scripted device: the opening sequence with its
// waits, the closing sequence with its passes and retries, and reads.
#include <gtest/gtest.h>

#include <optional>

#include "fake_comm_device.h"
#include "serial/comm_port.h"
#include "virtual_clock.h"

namespace tav::test {
namespace {

// The stop-bit setting handed to every TestPort; the opening test expects the line's stop bits to
// come back as StopBits::One.
const StopBits kOneStopBit = StopBits::One;

// Replaces the port's two hooks so tests run without real time or real output: each wait moves the
// shared virtual clock forward, so the elapsed micros a test reads are exact, and each debug
// string is kept in debugLines in the order it was produced.
class TestPort final : public CommPort {
  public:
    TestPort(CommDevice& device, VirtualClock& clock, const PortSettings& settings = {})
        : CommPort(device, settings, kOneStopBit, LogSink()), m_clock(clock) {}
    // Every DebugOutput text in order; tests clear it just before the step whose output they
    // check.
    std::vector<std::string> debugLines;
    // Read access to the protected line state, so tests can check what OpenPort left in it.
    const LineState& dcb() const { return m_dcb; }

  protected:
    // The fake device reads the same clock, so bytes it schedules arrive relative to these waits
    // and read time-outs are measured in the same virtual time.
    void WaitMs(unsigned ms) override { m_clock.Sleep(ms); }
    void DebugOutput(const std::string& text) override { debugLines.push_back(text); }

  private:
    // A reference, so the clock must outlive the port; the fixture declares its clock first for
    // that reason.
    VirtualClock& m_clock;
};

// Members are built in declaration order: the clock, then the device that takes it, then the port
// that takes both; reordering them would hand out references to objects not yet built.
class CommPortTest : public ::testing::Test {
  protected:
    VirtualClock clock;
    FakeCommDevice device{clock};
    // Held in an optional so Configure can destroy it and build a new one with other settings;
    // std::in_place builds it at once with default settings.
    std::optional<TestPort> port{std::in_place, device, clock};

    // The port anew on COM12 with this cable and speed.
    void Configure(int cableCode, int baud = 38400) {
        // The old port goes before the new one is built, so two ports never hold the device at the
        // same time.
        port.reset();
        // Port 12 is why every expected open sequence starts with "Open 12".
        port.emplace(device, clock, PortSettings{12, baud, cableCode});
    }
};

// Each case opens at 230400 bauds and checks the virtual time the opening takes, the exact device
// calls, the line settings and the time-out bounds; cables 0, 1 and 2 take 140 ms and cable 4
// takes 340 ms.
TEST_F(CommPortTest, OpenPortSetsTheLineTwiceWithItsWaits) {
    struct Case {
        int cableCode;
        std::int64_t expectedMicros;
        DtrControl dtr;
    };
    // Cables 1 and 2 expect DTR disabled, cables 0 and 4 enabled; the RTS check below expects RTS
    // to follow DTR in every case.
    for (const Case c : {Case{0, 140'000, DtrControl::Enable}, Case{1, 140'000, DtrControl::Disable},
                         Case{2, 140'000, DtrControl::Disable}, Case{4, 340'000, DtrControl::Enable}}) {
        SCOPED_TRACE(c.cableCode);
        // The port left open by the previous case is closed before Configure replaces it.
        port->ClosePort();
        Configure(c.cableCode, 230400);
        // Cleared after Configure so only OpenPort's calls are compared.
        device.calls.clear();
        const auto t0 = clock.micros();
        ASSERT_TRUE(port->OpenPort());
        EXPECT_EQ(clock.micros() - t0, c.expectedMicros);
        // Queues of 2060 bytes each way, then the line state is read, set and read back twice,
        // then event mask 149 and the time-outs are set.
        EXPECT_EQ(device.calls,
                  (std::vector<std::string>{"Open 12", "SetupQueues 2060 2060", "GetLineState",
                                            "SetLineState", "GetLineState", "GetLineState", "SetLineState",
                                            "GetLineState", "SetEventMask 149", "SetTimeouts"}));
        const LineState& line = port->dcb();
        EXPECT_EQ(line.baudRate, 230400u);
        EXPECT_EQ(line.byteSize, 8);
        EXPECT_EQ(line.parity, Parity::None);
        EXPECT_EQ(line.stopBits, StopBits::One);
        EXPECT_FALSE(line.outxCtsFlow || line.outxDsrFlow || line.outX || line.inX);
        EXPECT_EQ(line.dtrControl, c.dtr);
        EXPECT_EQ(line.rtsControl, c.dtr == DtrControl::Enable ? RtsControl::Enable : RtsControl::Disable);
        EXPECT_EQ(device.timeouts.readIntervalTimeout, 10u);
        // With the bounds tested at the end of this file, 200 ms is what a one-byte read may wait
        // for and 500 ms is what a 4-byte write may take.
        EXPECT_EQ(OneByteReadBound(device.timeouts), 200);
        EXPECT_EQ(WriteBound(device.timeouts, 4), 500);
    }
}

// Low latency on open: what is asked of the driver and of the adapter's
// timer, and that no answer stops the opening.
TEST_F(CommPortTest, OpenPortAsksForLowLatencyAndGoesOnWhenRefused) {
    // Per case: the fake's starting low-latency flag and refusal text, its timer in ms (-1 when
    // the system shows none) and timer refusal, then the expected latency calls, the timer
    // afterwards, Low() and a piece the log must contain.
    struct Case {
        const char* name;
        bool flagOn;
        std::string flagRefusal;
        int timer;
        std::string timerRefusal;
        std::vector<std::string> calls;
        int timerAfter;
        bool low;
        std::string logTail;
    };
    // The refusal text given to the flag request in three of the cases below.
    const std::string enotty = "Inappropriate ioctl for device";
    const Case cases[] = {
        {"ftdi_sio takes the flag",
         false,
         "",
         16,
         "",
         {"ReadLatencyTimer", "GetLowLatency", "SetLowLatency 1", "GetLowLatency", "ReadLatencyTimer"},
         1,
         true,
         "mode: done; latency timer 16 ms, now 1 ms"},
        {"flag refused, timer writable",
         false,
         enotty,
         16,
         "",
         {"ReadLatencyTimer", "GetLowLatency", "ReadLatencyTimer", "WriteLatencyTimer 1", "ReadLatencyTimer"},
         1,
         true,
         "mode: refused (" + enotty + "); latency timer 16 ms, asked for 1 ms, now 1 ms"},
        {"both refused",
         false,
         enotty,
         16,
         "Permission denied",
         {"ReadLatencyTimer", "GetLowLatency", "ReadLatencyTimer", "WriteLatencyTimer 1", "ReadLatencyTimer"},
         16,
         false,
         "latency timer 16 ms, asked for 1 ms: refused (Permission denied), now 16 ms"},
        {"already on, no timer",
         true,
         "",
         -1,
         "",
         {"ReadLatencyTimer", "GetLowLatency", "ReadLatencyTimer"},
         -1,
         true,
         "mode: already on; latency timer not shown by the system"},
        {"pseudo-terminal",
         false,
         enotty,
         -1,
         "",
         {"ReadLatencyTimer", "GetLowLatency", "ReadLatencyTimer"},
         -1,
         false,
         "mode: refused (" + enotty + "); latency timer not shown by the system"},
    };
    // In these five cases Low() holds exactly when the flag is on or the timer ends at 1 ms;
    // SetLowLatency is asked only when the flag starts off, and the timer is written only after
    // the flag is refused and a timer is shown.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        port->ClosePort();
        Configure(4, 230400);
        // The fake's fields are set after Configure and before OpenPort, the only call that reads
        // them.
        device.lowLatency = c.flagOn;
        device.lowLatencyRefusal = c.flagRefusal;
        device.latencyTimer = c.timer;
        device.timerRefusal = c.timerRefusal;
        device.latencyCalls.clear();
        ASSERT_TRUE(port->OpenPort());
        EXPECT_EQ(device.latencyCalls, c.calls);
        EXPECT_EQ(port->Latency().timerAfter, c.timerAfter);
        EXPECT_EQ(port->Latency().Low(), c.low);
        const std::string log = port->Latency().LogText();
        // rfind with position 0 is true only when the log starts with the prefix.
        EXPECT_EQ(log.rfind("SRLCOM:LowLatency", 0), 0u) << log;
        EXPECT_NE(log.find(c.logTail), std::string::npos) << log;
    }
}

// Each case sets one fault and expects OpenPort to return false.
TEST_F(CommPortTest, OpenPortFailures) {
    struct Case {
        const char* name;
        std::function<void(FakeCommDevice&)> fault;
    };
    const Case cases[] = {
        {"device absent or in use", [](FakeCommDevice& d) { d.failNext["Open"] = 1; }},
        {"driver falls back to another speed", [](FakeCommDevice& d) { d.keptSpeed = 9600; }},
        {"line settings rejected", [](FakeCommDevice& d) { d.failNext["SetLineState"] = 1; }},
        {"event mask refused", [](FakeCommDevice& d) { d.failNext["SetEventMask"] = 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The faults of the previous case are cleared first, so each case shows one failure alone.
        device.keptSpeed = 0;
        device.failNext.clear();
        port->ClosePort();
        Configure(0);
        c.fault(device);
        EXPECT_FALSE(port->OpenPort());
    }
}

// One closing pass: DTR and RTS dropped, purge 15, event mask cleared, DTR and RTS raised, then
// the device closed.
const std::vector<std::string> kClosePass = {"Escape ClrDtr", "Escape ClrRts", "Purge 15", "SetEventMask 0",
                                             "Escape SetDtr", "Escape SetRts", "Close"};

// Cables 1, 2 and 3 get a second pass: after a retry debug line and 200 ms of virtual waiting the
// port is reopened with its queues and the whole pass is run again; cables 0 and 4 close once with
// no wait and no debug line.
TEST_F(CommPortTest, ClosePortRunsTwiceForLc40Cables) {
    for (int cable : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(cable);
        Configure(cable);
        ASSERT_TRUE(port->OpenPort());
        device.calls.clear();
        port->debugLines.clear();
        const auto t0 = clock.micros();
        EXPECT_TRUE(port->ClosePort());
        EXPECT_FALSE(port->IsPortOpen());
        std::vector<std::string> expected = kClosePass;
        const bool twice = cable >= 1 && cable <= 3;
        if (twice) {
            expected.push_back("Open 12");
            expected.push_back("SetupQueues 2060 2060");
            expected.insert(expected.end(), kClosePass.begin(), kClosePass.end());
        }
        EXPECT_EQ(device.calls, expected);
        EXPECT_EQ(clock.micros() - t0, twice ? 200'000 : 0);
        EXPECT_EQ(port->debugLines,
                  twice ? std::vector<std::string>{"port close retry.\n"} : std::vector<std::string>{});
        // A second close finds the port closed.
        device.calls.clear();
        // The second close succeeds and makes no device calls at all.
        EXPECT_TRUE(port->ClosePort());
        EXPECT_TRUE(device.calls.empty());
    }
}

// With the device gone, each step of the pass is tried three times before the next, the pass-2
// reopen fails, and ClosePort returns false while still reporting the port closed.
TEST_F(CommPortTest, ClosePortOnAVanishedPortRetriesThenGivesUp) {
    Configure(1);
    ASSERT_TRUE(port->OpenPort());
    device.calls.clear();
    device.vanished = true;
    EXPECT_FALSE(port->ClosePort());
    EXPECT_FALSE(port->IsPortOpen());
    std::vector<std::string> expected;
    // Retries of a step come together: the ClrDtr/ClrRts pair three times over before the first
    // purge.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {"Escape ClrDtr", "Escape ClrRts"});
    for (int i = 0; i < 3; ++i) expected.push_back("Purge 15");
    for (int i = 0; i < 3; ++i) expected.push_back("SetEventMask 0");
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), {"Escape SetDtr", "Escape SetRts"});
    for (int i = 0; i < 3; ++i) expected.push_back("Close");
    expected.push_back("Open 12");  // the reopening of pass 2 fails
    EXPECT_EQ(device.calls, expected);
    EXPECT_EQ(port->debugLines, std::vector<std::string>{"port close retry.\n"});
}

TEST_F(CommPortTest, ClosePortPassesOverRefusedModemLines) {
    // A pseudo-terminal has no modem lines: each pair is tried three times,
    // then the sequence goes on and the port closes.
    Configure(0);
    ASSERT_TRUE(port->OpenPort());
    device.calls.clear();
    // The fake refuses only the modem-line escapes, so the purge, event mask and close still
    // succeed.
    device.modemLinesRefused = true;
    EXPECT_TRUE(port->ClosePort());
    EXPECT_EQ(device.CountCalls("Escape ClrDtr"), 3);
    EXPECT_EQ(device.CountCalls("Escape SetRts"), 3);
    EXPECT_EQ(device.CountCalls("Close"), 1);
}

// ReadData returns the count only when every asked byte arrived, else 0, though the bytes that did
// arrive are already in the buffer.
TEST_F(CommPortTest, ReadDataCountsOnlyCompleteReads) {
    Configure(0);
    ASSERT_TRUE(port->OpenPort());
    device.Send({0x11, 0x22});
    std::uint8_t buffer[3] = {};
    const auto t0 = clock.micros();
    // Two bytes are waiting and three are asked: the read waits out the 200 ms one-byte bound for
    // the third and returns 0.
    EXPECT_EQ(port->ReadData(buffer, 3), 0);
    EXPECT_EQ(clock.micros() - t0, 200'000);  // the third byte's time-out
    EXPECT_EQ(buffer[0], 0x11);
    EXPECT_EQ(buffer[1], 0x22);

    device.Send({0x33});
    // 50 ms is inside the 200 ms bound, so the second byte still arrives and both count.
    device.SendAfterMs(50, 0x44);
    EXPECT_EQ(port->ReadData(buffer, 2), 2);
    EXPECT_EQ(buffer[1], 0x44);

    // Nothing is asked of the device for a closed port, a missing buffer or no bytes.
    device.reads = 0;
    EXPECT_EQ(port->ReadData(nullptr, 1), 0);
    EXPECT_EQ(port->ReadData(buffer, 0), 0);
    // WriteData takes the count first and the buffer second, the reverse of ReadData.
    EXPECT_EQ(port->WriteData(0, buffer), 0);
    port->ClosePort();
    EXPECT_EQ(port->ReadData(buffer, 1), 0);
    EXPECT_EQ(port->WriteData(1, buffer), 0);
    EXPECT_EQ(device.reads, 0);
    EXPECT_TRUE(device.writes.empty());
}

// The line time of a byte: a start bit, eight data bits and the stop bits
// the write asks for, at the port's speed.
TEST(CommPortLine, ByteTimeCountsStartDataAndStopBits) {
    // Waits and debug text do nothing here; only the byte time computed at opening is checked.
    class LinePort final : public CommPort {
      public:
        LinePort(CommDevice& device, int baud, const StopBits& stopBits)
            : CommPort(device, PortSettings{12, baud, 0}, stopBits, LogSink()) {}

      protected:
        void WaitMs(unsigned) override {}
        void DebugOutput(const std::string&) override {}
    };
    struct Case {
        int baud;
        StopBits stopBits;
        std::int64_t nanos;
    };
    // One stop bit makes 10 bits: 10 / 38400 s is 260416.67 ns and 10 / 230400 s is 43402.78 ns;
    // two stop bits make 11 bits, 1145833.3 ns at 9600; one and a half make 10.5 bits, 1093750 ns;
    // the fractions are dropped.
    for (const Case c : {Case{38400, StopBits::One, 260'416}, Case{230400, StopBits::One, 43'402},
                         Case{9600, StopBits::Two, 1'145'833}, Case{9600, StopBits::OneAndHalf, 1'093'750}}) {
        SCOPED_TRACE(c.baud);
        VirtualClock clock;
        FakeCommDevice device(clock);
        LinePort port(device, c.baud, c.stopBits);
        // The byte time is checked after OpenPort.
        ASSERT_TRUE(port.OpenPort());
        EXPECT_EQ(port.ByteNanos(), c.nanos);
    }
}

TEST(CommTimeoutsBounds, FollowThePlatformRules) {
    // Fields in order: read interval, read multiplier, read constant, write multiplier, write
    // constant; one byte gives 100 × 1 + 100 = 200.
    EXPECT_EQ(OneByteReadBound({10, 100, 100, 0, 0}), 200);
    // kTimeoutNone as the interval with zero read totals bounds the read at 0.
    EXPECT_EQ(OneByteReadBound({kTimeoutNone, 0, 0, 0, 0}), 0);
    // All zeros means no bound, reported as -1.
    EXPECT_EQ(OneByteReadBound({0, 0, 0, 0, 0}), -1);
    // 10 × 1030 + 10 = 10310 ms.
    EXPECT_EQ(WriteBound({0, 0, 0, 10, 10}, 1030), 10'310);
    EXPECT_EQ(WriteBound({0, 0, 0, 0, 0}, 4), -1);
}

}  // namespace
}  // namespace tav::test
