// A station's wait for the next radio: it lasts as long as nobody switches
// one on, ends at the boot loader's sync byte, obeys a stop within one read,
// and always leaves the port closed.
#include "job/radio_watch.h"

#include <gtest/gtest.h>

#include "fake_comm_device.h"
#include "recording_write_host.h"
#include "virtual_clock.h"

namespace tav {
namespace {

class RadioWatchTest : public ::testing::Test {
  protected:
    test::VirtualClock clock;
    test::FakeCommDevice device{clock};
    test::RecordingWriteHost host;
    OwnedWriteState own;
    WriteState state = own.Bind();
    WriteJob job{7, NoCable, 38400, nullptr};
};

TEST_F(RadioWatchTest, EndsAtTheSyncByteHoweverLongItTakes) {
    // Minutes of silence, then a radio that talks before it announces itself.
    const std::int64_t t0 = clock.micros();
    device.SendAt(t0 + 300'000'000, 0x11);
    device.SendAt(t0 + 300'000'100, 0x5A);
    EXPECT_EQ(WaitForRadio(job, state, device, clock, host), RadioWait::Present);
    EXPECT_EQ(clock.micros() - t0, 300'000'100);
    EXPECT_EQ(device.calls.front(), "Open 7");
    EXPECT_FALSE(device.IsOpen());
    EXPECT_TRUE(device.writes.empty());  // the radio is left for the write to answer
}

TEST_F(RadioWatchTest, StopsWithinOneReadOfAStop) {
    std::atomic<bool> stationStop{false};
    struct Case {
        const char* name;
        std::function<void()> stop;
    };
    const Case cases[] = {
        {"the write's quit", [&] { own.stopRequest = StopQuit; }},
        {"the write's cancel", [&] { own.stopRequest = StopCancel; }},
        {"the station's stop", [&] { stationStop = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        own.stopRequest = StopGoOn;
        stationStop = false;
        int empty = 0;
        device.onEmptyRead = [&] {
            if (++empty == 3) c.stop();
        };
        const std::int64_t t0 = clock.micros();
        EXPECT_EQ(WaitForRadio(job, state, device, clock, host, &stationStop), RadioWait::Stopped);
        EXPECT_EQ(empty, 3);
        EXPECT_LT(clock.micros() - t0, 3 * 200'000 + 400'000);  // three reads, the port's open and close
        EXPECT_FALSE(device.IsOpen());
    }
}

TEST_F(RadioWatchTest, PortThatCannotBeOpenedIsSaidSo) {
    device.failNext["Open"] = 1;
    EXPECT_EQ(WaitForRadio(job, state, device, clock, host), RadioWait::CannotOpen);
    EXPECT_FALSE(device.IsOpen());
}

}  // namespace
}  // namespace tav
