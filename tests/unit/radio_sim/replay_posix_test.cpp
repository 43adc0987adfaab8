// radio-sim --replay: the recorded radio played back against the PC's bytes,
// on its own clock.
#include <gtest/gtest.h>

#include "replay.h"

namespace tav::sim {
namespace {

constexpr Nanos kMs = 1'000'000;
constexpr Nanos kOpen = 5'000 * kMs;  // when the PC opens the line in these cases

TraceEvent Ev(std::int64_t micros, TraceEventKind kind, std::vector<std::uint8_t> bytes = {},
              std::string text = {}) {
    return {micros, kind, std::move(bytes), std::move(text)};
}

std::vector<std::uint8_t> BlockFrame(unsigned number) {
    std::vector<std::uint8_t> frame{0xE0, 0x04, 0x03, std::uint8_t(number >> 8), std::uint8_t(number)};
    frame.resize(1029, std::uint8_t(number * 7));
    unsigned sum = 0;
    for (const std::uint8_t b : frame) sum += b;
    frame.push_back(std::uint8_t(sum));
    return frame;
}

std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void FromPc(Replay& r, const std::vector<std::uint8_t>& bytes, Nanos at) {
    for (const std::uint8_t b : bytes) r.OnByte(b, at);
}

std::vector<std::uint8_t> Values(const std::vector<OutByte>& out) {
    std::vector<std::uint8_t> v;
    for (const OutByte& b : out) v.push_back(b.value);
    return v;
}

TEST(Replay, SendsWhatThePcReceivedTimedFromItsOwnWrites) {
    const std::vector<std::uint8_t> request{0x5C, 0x00, 0x01, 0x5D};
    const std::vector<std::uint8_t> reply(20, 0x41);
    Replay r({Ev(0, TraceEventKind::Open, {}, "/dev/ttyUSB0"), Ev(100, TraceEventKind::Purge, {}, "0A"),
              Ev(150'000, TraceEventKind::Rx, {0x5A}), Ev(150'100, TraceEventKind::Tx, {0xA0}),
              Ev(160'100, TraceEventKind::Rx, {0xA0}), Ev(400'000, TraceEventKind::Timeout, {}, "200"),
              Ev(410'000, TraceEventKind::Tx, request), Ev(410'300, TraceEventKind::Rx, Join(request, reply)),
              Ev(900'000, TraceEventKind::Close)},
             BootLoaderConfig{});
    ASSERT_EQ(r.error(), "");
    // Nothing before the PC opens the line.
    r.Advance(kOpen);
    EXPECT_TRUE(r.TakeOutput().empty());
    r.Opened(kOpen);
    r.Advance(kOpen + 150 * kMs - 1);
    EXPECT_TRUE(r.TakeOutput().empty());
    EXPECT_EQ(r.NextDue(), kOpen + 150 * kMs);
    r.Advance(kOpen + 150 * kMs);
    std::vector<OutByte> out = r.TakeOutput();
    ASSERT_EQ(Values(out), (std::vector<std::uint8_t>{0x5A}));
    EXPECT_EQ(out[0].ready, kOpen + 150 * kMs);
    // Then it waits for the PC (here slower than in the trace). The echo is
    // the line's, not the radio's: it comes as soon as the PC's answer is
    // here, whenever the PC read it in the trace.
    EXPECT_EQ(r.NextDue(), kOpen + 250 * kMs);  // the call again, unless the PC answers first
    const Nanos answer = kOpen + 170 * kMs;
    FromPc(r, {0xA0}, answer);
    r.Advance(answer);
    out = r.TakeOutput();
    ASSERT_EQ(Values(out), (std::vector<std::uint8_t>{0xA0}));
    EXPECT_EQ(out[0].ready, answer);
    // The recorded silence stays silent; a different request is said once and
    // answered as recorded.
    EXPECT_EQ(r.NextDue(), -1);
    r.Advance(answer + 2000 * kMs);
    EXPECT_TRUE(r.TakeOutput().empty());
    const Nanos request2 = answer + 2000 * kMs;
    FromPc(r, {0x5C, 0x00, 0x01, 0x5E}, request2);
    r.Advance(request2 + kMs);
    out = r.TakeOutput();
    EXPECT_EQ(Values(out), Join(request, reply));
    EXPECT_EQ(out[0].ready, request2 + 300'000);
    const std::vector<std::string> said = r.TakeMismatches();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("the PC sent 5E where event 7 of the trace (a write of 4 bytes) has 5D at byte 4"),
              std::string::npos)
        << said[0];
    EXPECT_TRUE(r.finished());
    EXPECT_FALSE(r.TakeHangUp());
}

TEST(Replay, CallsAgainWhenThePcEmptiedItsQueueOverTheCall) {
    Replay r({Ev(0, TraceEventKind::Open), Ev(50'000, TraceEventKind::Rx, {0x5A}),
              Ev(50'100, TraceEventKind::Tx, {0xA0}), Ev(60'000, TraceEventKind::Rx, {0xA0})},
             BootLoaderConfig{});
    r.Opened(kOpen);
    r.Advance(kOpen + 50 * kMs);
    EXPECT_EQ(Values(r.TakeOutput()), (std::vector<std::uint8_t>{0x5A}));
    r.Advance(kOpen + 150 * kMs);
    EXPECT_EQ(Values(r.TakeOutput()), (std::vector<std::uint8_t>{0x5A}));
    FromPc(r, {0xA0}, kOpen + 160 * kMs);
    r.Advance(kOpen + 400 * kMs);
    EXPECT_EQ(Values(r.TakeOutput()), (std::vector<std::uint8_t>{0xA0}));
    EXPECT_TRUE(r.TakeMismatches().empty());
}

TEST(Replay, ReadsThatFailedToTheEndHangTheLineUp) {
    const std::vector<std::uint8_t> frame = BlockFrame(1);
    Replay r({Ev(0, TraceEventKind::Open), Ev(10'000, TraceEventKind::Tx, frame),
              Ev(30'000, TraceEventKind::ReadFailed, {}, "40"), Ev(35'000, TraceEventKind::Tx, frame),
              Ev(35'001, TraceEventKind::WriteFailed, {}, "0 of 1030"),
              Ev(36'000, TraceEventKind::Close, {}, "failed")},
             BootLoaderConfig{});
    r.Opened(kOpen);
    r.Advance(kOpen + 100 * kMs);
    EXPECT_FALSE(r.TakeHangUp());  // the PC has not written yet
    FromPc(r, frame, kOpen + 200 * kMs);
    r.Advance(kOpen + 200 * kMs);
    EXPECT_FALSE(r.TakeHangUp());
    EXPECT_EQ(r.NextDue(), kOpen + 220 * kMs);
    r.Advance(kOpen + 220 * kMs);
    EXPECT_TRUE(r.TakeHangUp());
    EXPECT_TRUE(r.finished());
}

// Across left-out events the good radio answers the PC's frames until the PC
// writes the first frame recorded after them; from there the trace plays on.
TEST(Replay, AnswersAsAGoodRadioAcrossLeftOutEvents) {
    const std::vector<std::uint8_t> nak{0x15};
    Replay r({Ev(0, TraceEventKind::Open), Ev(1'000, TraceEventKind::Rx, {0x5A}),
              Ev(1'100, TraceEventKind::Tx, {0xA0}), Ev(1'200, TraceEventKind::Rx, {0xA0}),
              Ev(2'000, TraceEventKind::Tx, BlockFrame(0)),
              Ev(2'100, TraceEventKind::Rx, BlockFrame(0)),  // its ACK is among the left-out events
              Ev(2'100, TraceEventKind::Gap, {}, "1234"),
              Ev(9'000, TraceEventKind::Rx, {0x06}),  // answers a frame whose write was left out
              Ev(9'500, TraceEventKind::Tx, BlockFrame(5)),
              Ev(9'600, TraceEventKind::Rx, Join(BlockFrame(5), nak))},
             BootLoaderConfig{});
    r.Opened(kOpen);
    r.Advance(kOpen + kMs);
    EXPECT_EQ(Values(r.TakeOutput()), (std::vector<std::uint8_t>{0x5A}));
    Nanos t = kOpen + 10 * kMs;
    FromPc(r, {0xA0}, t);
    r.Advance(t + kMs);
    EXPECT_EQ(Values(r.TakeOutput()), (std::vector<std::uint8_t>{0xA0}));
    // Blocks 0 to 4 and the first bytes of block 5's frame: echoed and acknowledged.
    for (unsigned block = 0; block < 5; ++block) {
        SCOPED_TRACE(block);
        t += 20 * kMs;
        FromPc(r, BlockFrame(block), t);
        r.Advance(t);
        EXPECT_EQ(Values(r.TakeOutput()), Join(BlockFrame(block), {0x06}));
    }
    // Block 5 is the trace's again: its recorded echo and NAK, 100 us after its first byte.
    t += 20 * kMs;
    FromPc(r, BlockFrame(5), t);
    r.Advance(t + kMs);
    const std::vector<OutByte> out = r.TakeOutput();
    EXPECT_EQ(Values(out), Join(BlockFrame(5), nak));
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out[0].ready, t + 100'000);
    bool resumed = false;
    for (const std::string& e : r.TakeEvents())
        resumed = resumed || e.rfind("replay-resumed at event 9", 0) == 0;
    EXPECT_TRUE(resumed);
    EXPECT_TRUE(r.TakeMismatches().empty());
    EXPECT_TRUE(r.finished());
}

TEST(Replay, ATraceWithoutTheLinesOpeningHasNothingToPlay) {
    Replay r({Ev(0, TraceEventKind::OpenFailed, {}, "COM7: no such device")}, BootLoaderConfig{});
    EXPECT_NE(r.error().find("no opening of the line"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace tav::sim
