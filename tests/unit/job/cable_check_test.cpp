// The cable check over a scripted line: what it sends, how it tells a good
// echo from a missing or a wrong one, and its estimate of a full write.
#include <gtest/gtest.h>

#include <set>

#include "fake_comm_device.h"
#include "job/cable_check.h"
#include "virtual_clock.h"

namespace tav::test {
namespace {

TEST(CableCheck, PatternHoldsNothingABootLoaderActsOn) {
    const auto& pattern = CableTestPattern();
    const std::set<std::uint8_t> distinct(pattern.begin(), pattern.end());
    EXPECT_EQ(pattern.size(), 250u);
    EXPECT_EQ(distinct.size(), pattern.size());
    for (std::uint8_t b : {0x5A, 0xA0, 0x5C, 0xE0, 0xE9, 0x38}) {
        EXPECT_TRUE(IsBootLoaderByte(b));
        EXPECT_EQ(distinct.count(b), 0u) << int(b);
    }
    EXPECT_EQ(AllowedBaudRates(NoCable), std::vector<int>{38400});
    EXPECT_EQ(AllowedBaudRates(CableLc40), std::vector<int>{38400});
    EXPECT_EQ(AllowedBaudRates(CableLc40S), std::vector<int>{38400});
    EXPECT_EQ(AllowedBaudRates(CableLc60), (std::vector<int>{38400, 115200, 230400}));
}

class CableCheckTest : public ::testing::Test {
  protected:
    VirtualClock clock;
    FakeCommDevice device{clock};
    CableCheckSettings settings;

    RateCheck Run(int baud = 230400) { return CheckCableAtRate(device, clock, 7, CableLc60, baud, settings); }
};

TEST_F(CableCheckTest, GoodCablePassesAndARadioCallingIsSetApart) {
    // A radio on the line calls with its sync byte now and then.
    int writes = 0;
    device.onWrite = [&](const std::vector<std::uint8_t>&) {
        if (++writes % 3 == 0) device.Send({0x5A});
    };
    const RateCheck r = Run();
    EXPECT_TRUE(r.opened);
    EXPECT_TRUE(r.pass) << CableFailureText(r);
    EXPECT_EQ(r.sent, settings.oneByteTrials + settings.frames * 1030);
    EXPECT_EQ(r.echoed, r.sent);
    EXPECT_GT(r.radioBytes, 0);
    EXPECT_EQ(CableFailureText(r), "");
    for (const auto& w : device.writes)
        for (std::uint8_t b : w) ASSERT_FALSE(IsBootLoaderByte(b));
    EXPECT_FALSE(device.IsOpen());  // closed again
}

TEST_F(CableCheckTest, MissingOrWrongEchoFailsWithWhatToCheck) {
    struct Case {
        const char* name;
        std::function<void(FakeCommDevice&)> script;
        const char* says;
    };
    const Case cases[] = {
        {"no echo", [](FakeCommDevice& d) { d.echo = false; },
         "no echo at 230400 bit/s: the cable is unplugged"},
        {"no echo, a radio calling",
         [this](FakeCommDevice& d) {
             d.echo = false;
             for (int i = 1; i <= 1000; ++i) d.SendAt(clock.micros() + i * 100'000, 0x5A);
         },
         "no echo at 230400 bit/s, though a radio's sync bytes came: the cable is plugged in and a radio is "
         "on the line"},
        {"noise",
         [](FakeCommDevice& d) {
             d.echo = false;
             d.onWrite = [&d](const std::vector<std::uint8_t>& w) {
                 auto bytes = w;
                 if (bytes.size() > 100) bytes[100] ^= 0x10;
                 d.Send(bytes);
             };
         },
         "5 of 5158 bytes came back wrong at 230400 bit/s: noise on the line, a wrong rate, or a "
         "counterfeit"},
        {"echo stops",
         [](FakeCommDevice& d) {
             d.echo = false;
             d.onWrite = [&d](const std::vector<std::uint8_t>& w) {
                 d.Send(
                     std::vector<std::uint8_t>(w.begin(), w.begin() + long(w.size() > 1 ? w.size() / 2 : 1)));
             };
         },
         "the echo stopped after 523 of 1038 bytes at 230400 bit/s: a loose contact or a broken wire"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCommDevice line(clock);
        c.script(line);
        const RateCheck r = CheckCableAtRate(line, clock, 7, CableLc60, 230400, settings);
        EXPECT_TRUE(r.opened);
        EXPECT_FALSE(r.pass);
        EXPECT_NE(CableFailureText(r).find(c.says), std::string::npos) << CableFailureText(r);
    }
}

TEST_F(CableCheckTest, EstimateCountsTheAdaptersHoldOnEveryBlock) {
    // The frame takes its wire time; the adapter holds the tail of its echo
    // for 16 ms more.
    device.onWrite = [&](const std::vector<std::uint8_t>& w) {
        if (w.size() > 1) clock.Advance(std::int64_t(1031 * 10 * 1'000'000.0 / 230400) + 16'000);
    };
    const RateCheck r = Run();
    ASSERT_TRUE(r.pass);
    EXPECT_NEAR(r.frameMs, 1031 * 10 * 1000.0 / 230400 + 16, 0.01);
    const CableEstimate e = EstimateWrite(r, 540);
    EXPECT_NEAR(e.floorMs, 200 + 540 * (1032 * 10 * 1000.0 / 230400 + 10), 0.01);
    EXPECT_NEAR(e.writeMs - e.floorMs, 540 * (16 - 10 * 1000.0 / 230400), 0.5);  // about 8.6 s
}

// What a cable costs a write, in words: a late lone byte counts even when the
// frames seem fast, and an estimate below the floor is no verdict on the cable.
TEST(CableEstimateText, SaysWhatTheCableCostsByTheEvidence) {
    const double floorMs = 200 + 540 * BlockFloorMs(230400);
    struct Case {
        const char* name;
        double writeMs;
        double oneByteMs;
        int latencyMs;
        const char* says;
    };
    const Case cases[] = {
        {"at the floor", floorMs + 20, 0.2, 1, "this cable adds nothing that matters to a write"},
        {"slow frames", floorMs + 3000, 0.2, 1, "this cable adds 3.0 s to a write"},
        {"held on every block", floorMs + 8600, 16.0, 16,
         "this cable adds about 8.6 s to a write: a lone byte takes 16.0 ms to come back, and each block's "
         "one-byte answer waits as long (its latency timer is 16 ms)"},
        // Frames that beat the line (no real line behind the port) hide the
        // 17 ms a lone byte takes: the answers' wait is the cable's cost.
        {"below the floor, late lone byte", floorMs - 5000, 17.0, -1,
         "the estimate is below the line's floor: the port did not keep a real line's rate; on a real line "
         "this cable would add about 9.1 s to a write: a lone byte takes 17.0 ms to come back"},
        {"below the floor", floorMs - 5000, 0.2, -1,
         "the estimate is below the line's floor: the port did not keep a real line's rate, so what the "
         "cable "
         "adds cannot be told from it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RateCheck r;
        r.baud = 230400;
        r.oneByteMs = c.oneByteMs;
        const CableEstimate e{230400, 540, c.writeMs, floorMs};
        const std::string text = WriteEstimateText(e, r, c.latencyMs);
        EXPECT_EQ(text.rfind(c.says, 0), 0u) << text;
    }
}

TEST_F(CableCheckTest, PortThatCannotBeOpenedSaysWhy) {
    device.failNext["Open"] = 1;
    device.openFailure.reason = PortOpenReason::InUse;
    device.openFailure.pid = 4321;
    device.openFailure.process = "minicom";
    const RateCheck r = Run(38400);
    EXPECT_FALSE(r.opened);
    EXPECT_FALSE(r.pass);
    EXPECT_EQ(r.openFailure.pid, 4321);
    EXPECT_TRUE(device.writes.empty());
}

}  // namespace
}  // namespace tav::test
