// radio-sim's emulated USB adapter: when the bytes it holds reach the PC.
#include <gtest/gtest.h>

#include "adapter_posix.h"

namespace tav::sim {
namespace {

constexpr Nanos kMs = 1'000'000;

std::vector<Nanos> ReleaseTimes(Adapter& adapter, Nanos until) {
    std::deque<std::pair<std::uint8_t, Nanos>> out;
    for (Nanos t = 0; t <= until; t += kMs / 10) adapter.Release(t, out);
    std::vector<Nanos> times;
    for (const auto& b : out) times.push_back(b.second);
    return times;
}

TEST(Adapter, HoldsBytesUntilItsTimerOrAFullPacket) {
    // A lone byte waits for the timer, counted from the last packet.
    Adapter lone(16, 62);
    lone.Take(1, 3 * kMs);
    EXPECT_EQ(lone.NextRelease(), 19 * kMs);
    EXPECT_EQ(ReleaseTimes(lone, 40 * kMs), std::vector<Nanos>{19 * kMs});
    // The timer keeps its period from that packet: a byte at 30 ms goes at 35.
    lone.Take(2, 30 * kMs);
    EXPECT_EQ(lone.NextRelease(), 35 * kMs);

    // A burst of 100 bytes, one each 0.1 ms: 62 go as soon as the 62nd is
    // in, the tail waits out the timer from that packet.
    Adapter burst(16, 62);
    for (int i = 0; i < 100; ++i) burst.Take(std::uint8_t(i), Nanos(i + 1) * kMs / 10);
    const std::vector<Nanos> times = ReleaseTimes(burst, 40 * kMs);
    ASSERT_EQ(times.size(), 100u);
    EXPECT_EQ(times[0], 62 * kMs / 10);
    EXPECT_EQ(times[61], 62 * kMs / 10);
    EXPECT_EQ(times[62], 62 * kMs / 10 + 16 * kMs);
    EXPECT_EQ(times[99], 62 * kMs / 10 + 16 * kMs);

    // At 1 ms the same burst leaves in 1 ms packets, the last within 1 ms of
    // its last byte.
    Adapter low(1, 62);
    for (int i = 0; i < 100; ++i) low.Take(std::uint8_t(i), Nanos(i + 1) * kMs / 10);
    const std::vector<Nanos> fast = ReleaseTimes(low, 40 * kMs);
    ASSERT_EQ(fast.size(), 100u);
    EXPECT_LE(fast[99], 10 * kMs + kMs);
    EXPECT_EQ(low.NextRelease(), -1);

    // A chip that waits for a quiet line: the tail goes 16 ms after its last
    // byte.
    Adapter quiet(16, 62, Adapter::Timer::LastByte);
    for (int i = 0; i < 100; ++i) quiet.Take(std::uint8_t(i), Nanos(i + 1) * kMs / 10);
    const std::vector<Nanos> tail = ReleaseTimes(quiet, 40 * kMs);
    ASSERT_EQ(tail.size(), 100u);
    EXPECT_EQ(tail[61], 62 * kMs / 10);
    EXPECT_EQ(tail[62], 10 * kMs + 16 * kMs);
}

}  // namespace
}  // namespace tav::sim
