// The WRITE command's rules as pure decisions, and the worker thread's ends.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_comm_device.h"
#include "fake_radio.h"
#include "job/write_job.h"
#include "job/write_report.h"
#include "job/write_thread.h"
#include "ports/port_list.h"
#include "recording_write_host.h"
#include "serial/comm_port.h"
#include "settings/settings.h"
#include "temp_folder.h"
#include "virtual_clock.h"

namespace tav {
namespace {

TEST(CableCode, FollowsThePortsCableType) {
    const std::pair<int, CableCode> table[] = {
        {Unidentified, NoCable}, {SerialPort, NoCable}, {LC40, CableLc40}, {LC40S, CableLc40S},
        {LC60, CableLc60},       {99, NoCable},         {-1, NoCable},
    };
    for (const auto& [type, code] : table) EXPECT_EQ(CableCodeFor(type), code) << type;
}

TEST(DecideWrite, ProductCableAndBaudRule) {
    struct Case {
        int productType;
        CableCode cable;
        int baud;
        RunMode mode;
        int refuseText;
        bool notice;
        CableCode finalCable;
    };
    const Case cases[] = {
        // A product of the table: LC-40 cables and plain ports only at 38400;
        // an identified cable becomes code 4.
        {1, CableLc40, 38400, Normal, 0, false, CableLc60},
        {1, CableLc40S, 38400, Manufacturing, 0, false, CableLc60},
        {1, CableLc40, 115200, Normal, 189, false, CableLc40},
        {1, CableLc40S, 230400, Shipping, 189, false, CableLc40S},
        {1, NoCable, 38400, Normal, 0, false, NoCable},
        {1, NoCable, 230400, Normal, 192, false, NoCable},
        {1, CableLc60, 115200, Normal, 0, false, CableLc60},
        // Any other product: the supply notice in Normal only, the cable as it is.
        {0, CableLc40, 115200, Normal, 0, true, CableLc40},
        {0, NoCable, 230400, Manufacturing, 0, false, NoCable},
        {0, CableLc60, 38400, Dump, 0, false, CableLc60},
        {0, CableLc40S, 38400, Shipping, 0, false, CableLc40S},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.productType << " " << c.cable << " " << c.baud << " " << c.mode);
        const WriteDecision d = DecideWrite(c.productType, c.cable, c.baud, c.mode);
        EXPECT_EQ(d.refuseText, c.refuseText);
        EXPECT_EQ(d.supplyNotice, c.notice);
        if (c.refuseText == 0) {
            EXPECT_EQ(d.cableCode, c.finalCable);
        }
    }
}

TEST(WriteVerdict, FinishedErrorOrCancelled) {
    const std::string blockError = "Error : 05\n0A Block Timeout Error 1.\nRetry to write the firmware.";
    const std::string wrongSum =
        "Error : 09\nCheckSum is wrong. (BEEF)\n\nWriting Error. \nRetry to write the firmware.";
    const std::string timeOut = "Error : 10\nTime out error.\nRetry to write the firmware.";
    struct Case {
        WriteResult result;
        ErrorKind kind;                              // the error the write ended on
        std::uint16_t block;                         // of a block error
        std::optional<std::uint16_t> wrongCheckSum;  // the blocks' sum of a wrong checksum
        bool stopped;
        std::string text;
        int error;
    };
    const Case cases[] = {
        {WriteResult::Finished, ErrorKind::None, 0, std::nullopt, false, "Writing Complete.", 0},
        {WriteResult::Failed, ErrorKind::BlockTimeout1, 0x0A, std::nullopt, false, blockError, 5},
        {WriteResult::Failed, ErrorKind::None, 0, 0xBEEF, false, wrongSum, 9},
        {WriteResult::Failed, ErrorKind::SyncTimeOut, 0, std::nullopt, false, timeOut, 10},
        {WriteResult::Failed, ErrorKind::None, 0, std::nullopt, true, "Cancelled",
         130},  // quit during the transfer
        {WriteResult::Failed, ErrorKind::None, 0, std::nullopt, false, "Cancelled",
         130},  // cancel while synchronising
    };
    for (const Case& c : cases) {
        WriteThreadOutcome outcome;
        outcome.result = c.result;
        outcome.error = c.kind;
        outcome.errorBlock = c.block;
        outcome.checkSumCompared = c.wrongCheckSum.has_value();
        outcome.dataSum = c.wrongCheckSum.value_or(0);
        outcome.transferStopped = c.stopped;
        const WriteVerdict v = VerdictOf(outcome);
        EXPECT_EQ(v.text, c.text);
        EXPECT_EQ(v.error, c.error) << c.text;
    }
}

class WriteThreadTest : public ::testing::Test {
  protected:
    test::VirtualClock clock;
    test::FakeCommDevice device{clock};
    test::FakeRadio radio{device, clock};
    test::RecordingWriteHost host;
    TransferRecord transfer;
    WriteJob job;
    OwnedWriteState write;  // the state of the writes these cases run
    WriteState state = write.Bind();

    void SetUp() override {
        for (int i = 0; i < 16; ++i) transfer.productCode[i] = 'A';
        FirmBlock block;
        block.blockData.fill(1);
        transfer.blocks.push_back(block);
        transfer.checkSum = 1024;
        job = {3, NoCable, 38400, &transfer};
        write.stopRequest = 0;
        write.containerFile = 1;
        write.lastResult = false;
    }
};

TEST_F(WriteThreadTest, SuccessEndsThroughTheHostAndRecordsTheResult) {
    radio.Start();
    const auto outcome = WriteThread(job, state, host, device, clock, Normal);
    EXPECT_EQ(outcome.result, WriteResult::Finished);
    EXPECT_FALSE(outcome.quitRequested);
    EXPECT_EQ(host.finishedCalls, 1);
    EXPECT_EQ(host.finishedResult, WriteResult::Finished);
    EXPECT_TRUE(write.lastResult.load());
    EXPECT_FALSE(device.IsOpen());
}

TEST_F(WriteThreadTest, PromptThatNeverAppearsEndsTheWriteUnsent) {
    host.promptOpen = false;
    write.lastResult = true;
    const auto t0 = clock.micros();
    const auto outcome = WriteThread(job, state, host, device, clock, Normal);
    EXPECT_FALSE(outcome.promptShown);
    EXPECT_EQ(outcome.result, WriteResult::Failed);
    EXPECT_EQ(clock.micros() - t0, std::int64_t(kPromptWaitMs) * 1000);
    EXPECT_TRUE(device.calls.empty());  // the port was never opened
    EXPECT_EQ(host.finishedCalls, 1);
    EXPECT_FALSE(write.lastResult.load());
}

TEST_F(WriteThreadTest, CancelIsClearedAndQuitIsHandedOn) {
    radio.sendSync = false;
    // A cancel that arrives when the prompt is already gone is cleared at the end.
    device.onEmptyRead = [&] { write.stopRequest = 2; };
    host.promptOpen = true;
    auto outcome = WriteThread(job, state, host, device, clock, Normal);
    EXPECT_EQ(outcome.result, WriteResult::Failed);
    EXPECT_FALSE(outcome.quitRequested);
    EXPECT_EQ(write.stopRequest.load(), 0);

    // A quit confirmed during the transfer: the front end is told to end.
    radio.Reset();
    device.ClearLine();
    device.onEmptyRead = nullptr;
    host = test::RecordingWriteHost();
    host.onProgress = [this](int position) {
        if (position == 1) write.stopRequest = 1;
    };
    transfer.blocks.push_back(transfer.blocks[0]);
    radio.Start();
    outcome = WriteThread(job, state, host, device, clock, Normal);
    EXPECT_EQ(outcome.result, WriteResult::Failed);
    EXPECT_TRUE(outcome.quitRequested);
    EXPECT_TRUE(radio.endSeen);
    EXPECT_EQ(write.stopRequest.load(), 1);
}

// A write's lines stay in one file: the log is renamed past its bound only
// once the write is over.
TEST_F(WriteThreadTest, TheLogIsNotRenamedUnderAWrite) {
    test::TempFolder folder;
    const std::string path = folder.file("DebugLog.txt");
    const std::string old = folder.file("DebugLog.old.txt");
    Logging log(folder.path(), "DebugLog.txt", 1);
    WriteState logged = write.Bind(LogSink(&log));
    radio.Start();
    ASSERT_EQ(WriteThread(job, logged, host, device, clock, Normal).result, WriteResult::Finished);
    const std::size_t whole = test::ReadBytes(path).size();
    ASSERT_GT(whole, 0u);

    // The same write on a log bound to half its lines.
    std::filesystem::remove(path);
    log.SetMaxFileBytes(whole / 2);
    radio.Reset();
    device.ClearLine();
    host = test::RecordingWriteHost();
    radio.Start();
    ASSERT_EQ(WriteThread(job, logged, host, device, clock, Normal).result, WriteResult::Finished);
    const std::string lines = test::ReadBytes(path);
    EXPECT_GT(lines.size(), whole / 2);
    EXPECT_FALSE(std::filesystem::exists(old));
    log.WriteLog("after the write");
    EXPECT_EQ(test::ReadBytes(old), lines);
}

// What a front end is told while a write runs: the countdown of the wait for
// the radio, each block sent again with why, and the transfer's numbers on
// the write's clock.
TEST_F(WriteThreadTest, WaitRetriesAndTransferNumbersReachTheHost) {
    radio.syncAfterMs = 1200;  // attempts of 500 ms go by first
    radio.blockReply = [](std::uint16_t block, int attempt) {
        if (block != 1 || attempt > 1) return 0x06;
        return attempt == 0 ? -1 : 0x15;  // no answer, then a refusal
    };
    transfer.blocks.resize(4, transfer.blocks[0]);
    for (std::size_t i = 0; i < transfer.blocks.size(); ++i) transfer.blocks[i].blockNo = int(i);
    transfer.checkSum = 4096;
    radio.Start();
    const auto outcome = WriteThread(job, state, host, device, clock, Normal);
    EXPECT_EQ(outcome.result, WriteResult::Finished);

    // The whole wait at first, then half a second less for each attempt gone by.
    ASSERT_GE(host.waits.size(), 2u);
    EXPECT_EQ(host.waits[0], 16000u);
    for (std::size_t i = 1; i < host.waits.size(); ++i) EXPECT_EQ(host.waits[i], host.waits[i - 1] - 500);
    ASSERT_EQ(host.retries.size(), 2u);
    EXPECT_EQ(host.retries[0].block, 1);
    EXPECT_EQ(host.retries[0].attempt, 2);
    EXPECT_EQ(host.retries[0].attempts, 10);
    EXPECT_EQ(host.retries[0].reason, RetryReason::NoAnswer);
    EXPECT_EQ(host.retries[1].attempt, 3);
    EXPECT_EQ(host.retries[1].reason, RetryReason::Refused);

    ASSERT_EQ(host.transfers.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        const TransferProgress& p = host.transfers[std::size_t(i)];
        EXPECT_EQ(p.done, i + 1);
        EXPECT_EQ(p.total, 4);
        EXPECT_EQ(p.percent, 25 * (i + 1));
        EXPECT_GT(p.rate, 0);
    }
    // The retries of block 1 slow the rate down.
    EXPECT_LT(host.transfers[1].rate, host.transfers[0].rate);
    EXPECT_EQ(host.transfers[3].secondsLeft, 0);
}

// A write that carries its own state shares nothing with another write's
// state: not its stop request, container flag, stop bits or result, in
// either direction.
TEST_F(WriteThreadTest, WriteWithItsOwnStateLeavesAnotherWritesStateAlone) {
    OwnedWriteState own;
    own.containerFile = ReadAsHex;  // so the radio's other product code is taken over
    own.stopBits = StopBits::Two;
    WriteState ownState = own.Bind();
    write.stopRequest = StopQuit;
    write.containerFile = ReadAsContainer;
    write.stopBits = StopBits::One;
    radio.productCode.fill('B');
    radio.Start();
    auto outcome = WriteThread(job, ownState, host, device, clock, Normal);
    EXPECT_EQ(outcome.result, WriteResult::Finished);
    EXPECT_FALSE(outcome.quitRequested);
    EXPECT_EQ(device.line.stopBits, StopBits::Two);
    ASSERT_TRUE(outcome.radioProductCode.has_value());
    EXPECT_EQ(*outcome.radioProductCode, radio.productCode);
    EXPECT_TRUE(own.lastResult.load());
    EXPECT_FALSE(write.lastResult.load());
    EXPECT_EQ(write.stopRequest.load(), StopQuit);

    // Its cancel is cleared in its own record; the other keeps its value.
    radio.Reset();
    device.ClearLine();
    radio.sendSync = false;
    device.onEmptyRead = [&] { own.stopRequest = StopCancel; };
    outcome = WriteThread(job, ownState, host, device, clock, Normal);
    EXPECT_EQ(outcome.result, WriteResult::Failed);
    EXPECT_FALSE(outcome.radioProductCode.has_value());
    EXPECT_EQ(own.stopRequest.load(), StopGoOn);
    EXPECT_FALSE(own.lastResult.load());
    EXPECT_EQ(write.stopRequest.load(), StopQuit);
}

}  // namespace
}  // namespace tav
