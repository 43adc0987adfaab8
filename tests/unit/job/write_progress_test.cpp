// The words of a running write: the transfer's numbers that the window's
// status line, the terminal's bar and the station's rows all take, the wait
// for the radio, a block sent again and the last result.
#include <gtest/gtest.h>

#include <regex>

#include "job/write_progress.h"

namespace tav {
namespace {

TEST(WriteProgress, NumbersOfATransfer) {
    struct Case {
        int done, total;
        double seconds;
        int percent;
        double rate;
        int left;
    };
    const Case cases[] = {
        {0, 40, 0, 0, 0, -1},              // nothing yet: neither rate nor time left
        {1, 40, 0, 2, 0, -1},              // no time gone by (a clock that did not move)
        {10, 40, 4, 25, 2.5, 12},          // 30 blocks at 2.5 KiB/s
        {13, 40, 5, 32, 2.6, 10},          // 27 / 2.6 = 10.38: rounded
        {39, 40, 13, 97, 3.0, 0},          // 0.33 s rounds to 0
        {40, 40, 10, 100, 4.0, 0},         // done
        {45, 40, 9, 112, 5.0, 0},          // more than the total never gives a negative time
        {5, 0, 1, 0, 5.0, 0},              // an empty image gives no percentage
        {90000, 100000, 1, 90, 90000, 0},  // no overflow in the percentage
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.done << "/" << c.total << " after " << c.seconds << " s");
        const TransferProgress p = ProgressOf(c.done, c.total, c.seconds);
        EXPECT_EQ(p.done, c.done);
        EXPECT_EQ(p.total, c.total);
        EXPECT_EQ(p.percent, c.percent);
        EXPECT_DOUBLE_EQ(p.rate, c.rate);
        EXPECT_EQ(p.secondsLeft, c.left);
    }
}

TEST(WriteProgress, Texts) {
    EXPECT_EQ(TimeLeftText(-1), "--:--");
    EXPECT_EQ(TimeLeftText(0), "0:00");
    EXPECT_EQ(TimeLeftText(75), "1:15");
    EXPECT_EQ(TimeLeftText(3600), "60:00");

    EXPECT_EQ(ProgressText(ProgressOf(0, 120, 0)), "block 0 of 120  0%");
    EXPECT_EQ(ProgressText(ProgressOf(10, 40, 4)), "block 10 of 40  25%  2.5 KiB/s  0:12 left");

    EXPECT_EQ(RadioWaitText("COM7", 16000), "COM7: waiting for the radio, 16 s left");
    EXPECT_EQ(RadioWaitText("COM7", 15500), "COM7: waiting for the radio, 16 s left");  // rounded up
    EXPECT_EQ(RadioWaitText("COM12", 0), "COM12: waiting for the radio, 0 s left");

    EXPECT_EQ(BlockRetryText(0x28, 2, 10, RetryReason::NoAnswer), "block 0x28: no answer, try 2 of 10");
    EXPECT_EQ(BlockRetryText(0x0A, 3, 10, RetryReason::Refused), "block 0x0A: not acknowledged, try 3 of 10");
    EXPECT_EQ(BlockRetryText(0x123, 10, 10, RetryReason::SendFailed),
              "block 0x123: echo wrong, try 10 of 10");
}

TEST(WriteProgress, LastResultIsOneLineWithItsTime) {
    const auto end = std::chrono::system_clock::now();
    const struct {
        const char* verdict;
        const char* line;
    } cases[] = {
        {"Writing Complete.", "Writing Complete."},
        {"Error : 04\nProduct Error.", "Error : 04 / Product Error."},
        {"Error : 09\nCheckSum is wrong. (BEEF)\n\nWriting Error. \nRetry to write the firmware.",
         "Error : 09 / CheckSum is wrong. (BEEF) / Writing Error. / Retry to write the firmware."},
        {"Cancelled", "Cancelled"},
    };
    for (const auto& c : cases) {
        const std::string text = LastResultText(c.verdict, end);
        EXPECT_TRUE(std::regex_match(text, std::regex("Last write [0-9]{2}:[0-9]{2}:[0-9]{2}: .*"))) << text;
        EXPECT_EQ(text.substr(text.find(": ") + 2), c.line);
    }
}

}  // namespace
}  // namespace tav
