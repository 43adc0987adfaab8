// The end of a timed wait on the counters a write may run on, and the byte
// sums its frames carry.
#include <gtest/gtest.h>

#include "protocol/clock.h"
#include "protocol/ecom_protocol.h"

namespace tav {
namespace {

class FixedClock final : public Clock {
  public:
    FixedClock(std::int64_t frequency, std::int64_t now) : m_frequency(frequency), m_now(now) {}
    std::int64_t Frequency() const override { return m_frequency; }
    std::int64_t Now() override { return m_now; }
    void Sleep(unsigned) override {}
    void SleepUntil(std::int64_t) override {}

  private:
    std::int64_t m_frequency;
    std::int64_t m_now;
};

TEST(Deadline, EndsAfterItsLengthOnEveryCounter) {
    struct Case {
        std::int64_t frequency;  // 0: a millisecond counter
        std::int64_t start;
        std::uint32_t ms;
        std::int64_t end;
    };
    for (const Case c : {Case{1'000'000, 5'000, 500, 505'000},    // the tests' microsecond clock
                         Case{1'000'000'000, 7, 10, 10'000'007},  // nanoseconds
                         Case{3'579'545, 0, 1, 3'579},            // an odd rate: truncated
                         Case{10'000'000, 1LL << 40, 4'000'000'000u, (1LL << 40) + 40'000'000'000'000LL},
                         Case{0, 123'456, 500, 123'956},  // millisecond counter
                         Case{1'000'000, 42, 0, 42}}) {
        SCOPED_TRACE(std::to_string(c.frequency) + " Hz, " + std::to_string(c.ms) + " ms");
        FixedClock clock(c.frequency, c.start);
        const Deadline d = Deadline::After(clock, c.ms);
        EXPECT_EQ(d.start, c.start);
        EXPECT_EQ(d.end, c.end);
        EXPECT_EQ(d.Empty(), c.ms == 0);
        if (!d.Empty()) {
            EXPECT_FALSE(d.Over(c.end - 1));
        }
        EXPECT_TRUE(d.Over(c.end));
        // A counter that went backwards ends the wait too.
        EXPECT_TRUE(d.Over(c.start - 1));
    }
}

TEST(ByteSum, WrapsAtTheirWidth) {
    const std::uint8_t bytes[] = {0xFF, 0xFF, 0x03};
    EXPECT_EQ(Sum8(bytes), 0x01);
    EXPECT_EQ(Sum16(bytes), 0x0201);
    EXPECT_EQ(Sum16(bytes, 0xFE00), 0x0001);
    // A HEX record's checksum brings the record's sum to zero.
    const std::uint8_t record[] = {0x02, 0x00, 0x00, 0x04, 0x00, 0x01};
    EXPECT_EQ(HexRecordChecksum(record), 0xF9);
    EXPECT_EQ(HexRecordChecksum(std::span<const std::uint8_t>()), 0x00);
}

}  // namespace
}  // namespace tav
