// Whole writes against a scripted radio: the success path, the two ways a
// write ends without finishing (checksum wrong, quit), every failure with its
// attempt count, the product comparison and the cancel.
#include "app/run_mode.h"
#include "protocol_fixture.h"

namespace tav::test {
namespace {

const std::vector<std::uint8_t> kEnd = {0x38, 0x00, 0x01, 0x39};
const std::vector<std::uint8_t> kWriteComplete = {0xE9, 0x00, 0x01, 0xEA};
const std::vector<std::uint8_t> kProductRequest = {0x5C, 0x00, 0x01, 0x5D};
const std::vector<std::uint8_t> kZeroRun(16, 0);

class WriteTest : public ProtocolTest {
  public:  // the table cases reach into the fixture
    FakeRadio radio{device, clock};
    RunMode runMode = Normal;
    ProtocolOutcome outcome;  // of the last Run

    // A write as its worker runs it: the protocol, then what is shown of its end.
    WriteResult Run(TransferRecord& transfer, int cableCode = 0) {
        Configure(cableCode);
        radio.Start();
        run.OpenPrompt();
        outcome = RunReportedWrite(*port, clock, run, runMode, transfer);
        return outcome.result;
    }
};

TEST_F(WriteTest, SuccessSendsEveryBlockThenWriteCompleteAndEnd) {
    auto transfer = MakeTransfer(3);
    EXPECT_EQ(Run(transfer), WriteResult::Finished);
    EXPECT_EQ(radio.acked, (std::vector<std::uint16_t>{0, 1, 2}));
    EXPECT_EQ(host.progress, (std::vector<int>{1, 2, 3, 0}));
    ASSERT_EQ(host.messages.size(), 1u);
    char expected[64];
    std::snprintf(expected, sizeof expected, "CheckSum is correct. (%04X)\n\nWriting Complete.",
                  unsigned(transfer.checkSum));
    EXPECT_EQ(host.messages[0].text, expected);
    EXPECT_EQ(host.messages[0].caption, Caption::Complete);
    EXPECT_EQ(host.messages[0].icon, Icon::Information);
    EXPECT_EQ(host.promptCloses, 1);
    // The write ends with the write-complete and end commands, once each.
    ASSERT_GE(device.writes.size(), 2u);
    EXPECT_EQ(device.writes[device.writes.size() - 2], kWriteComplete);
    EXPECT_EQ(device.writes.back(), kEnd);
    EXPECT_EQ(device.CountWrites(kEnd), 1);
    EXPECT_FALSE(port->IsPortOpen());
}

TEST_F(WriteTest, VerdictStandsWhenWriteCompleteIsNotAcknowledged) {
    radio.ackWriteComplete = false;
    auto transfer = MakeTransfer(1);
    EXPECT_EQ(Run(transfer), WriteResult::Finished);
    EXPECT_TRUE(radio.endSeen);
    EXPECT_EQ(host.lastMessage().rfind("CheckSum is correct.", 0), 0u);
}

// A checksum that does not match is a failed write (result 0), and
// neither the write-complete nor the end command is sent.
TEST_F(WriteTest, WrongChecksumIsAFailedWrite) {
    auto transfer = MakeTransfer(2, /*checksumSkew=*/1);
    EXPECT_EQ(Run(transfer), WriteResult::Failed);
    ASSERT_EQ(host.messages.size(), 1u);
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "Error : 09\nCheckSum is wrong. (%04X)\n\nWriting Error. \nRetry to write the firmware.",
                  unsigned(std::uint16_t(transfer.checkSum - 1)));
    EXPECT_EQ(host.messages[0].text, expected);
    EXPECT_EQ(host.messages[0].caption, Caption::Error);
    EXPECT_EQ(host.messages[0].icon, Icon::Warning);
    EXPECT_FALSE(radio.writeCompleteSeen);
    EXPECT_FALSE(radio.endSeen);
    EXPECT_FALSE(port->IsPortOpen());
    EXPECT_EQ(host.progress.back(), 0);
}

// A quit during the transfer still sends the end command and closes the
// port, without a box, but the write is not finished (result 0).
TEST_F(WriteTest, QuitDuringTheTransferEndsTheRadioButIsNotFinished) {
    struct Case {
        const char* name;
        std::function<void(WriteTest&)> arrange;
        std::size_t expectedAcked;
    };
    const Case cases[] = {
        {"between blocks",
         [](WriteTest& t) {
             t.host.onProgress = [&t](int position) {
                 if (position == 2) t.stop = 1;
             };
         },
         2},
        {"while a block is retried",
         [](WriteTest& t) {
             t.radio.blockReply = [&t](std::uint16_t block, int attempt) {
                 if (block == 1 && attempt == 2) t.stop = 1;
                 return block == 1 ? -1 : 0x06;
             };
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(*this);
        auto transfer = MakeTransfer(4);
        EXPECT_EQ(Run(transfer), WriteResult::Failed);
        EXPECT_EQ(radio.acked.size(), c.expectedAcked);
        EXPECT_TRUE(radio.endSeen);
        EXPECT_FALSE(radio.writeCompleteSeen);
        EXPECT_TRUE(host.messages.empty());
        EXPECT_FALSE(port->IsPortOpen());
        EXPECT_EQ(host.progress.back(), 0);
        EXPECT_TRUE(outcome.transferStopped);
        // Fresh state for the next case.
        stop = 0;
        radio.Reset();
        device.ClearLine();
        host = RecordingWriteHost();
        device.writes.clear();
    }
}

TEST_F(WriteTest, EveryFailureShowsItsMessageAfterItsAttempts) {
    struct Case {
        const char* name;
        std::function<void(WriteTest&)> arrange;
        const char* message;
        std::function<void(WriteTest&)> check;
        // A part of the one line that says why and what to do; "" for none.
        const char* detail = "";
    };
    const Case cases[] = {
        {"port cannot be opened",
         [](WriteTest& t) {
             t.device.failNext["Open"] = 1;
             t.device.openFailure =
                 PortOpenFailure{PortOpenReason::InUse, "/dev/ttyUSB0", "", 42, "minicom", "", 0};
         },
         "Error : 01\nComm Port Open Error",
         [](WriteTest& t) {
             EXPECT_TRUE(t.device.writes.empty());
             EXPECT_EQ(t.host.promptCloses, 1);
         },
         "COM3 (/dev/ttyUSB0) is in use by another program (pid 42, minicom)"},
        {"driver keeps another speed", [](WriteTest& t) { t.device.keptSpeed = 9600; },
         "Error : 01\nComm Port Open Error", [](WriteTest& t) { EXPECT_TRUE(t.device.writes.empty()); },
         "refused the line settings (38400 bps"},
        {"silent radio: 4 runs of 8 waits", [](WriteTest& t) { t.radio.sendSync = false; },
         "Error : 10\nTime out error.\nRetry to write the firmware.",
         [](WriteTest& t) {
             EXPECT_EQ(t.device.CountCalls("Purge 10"), 4);  // one purge per run
             EXPECT_GE(t.clock.micros(), 32 * 500'000);
             EXPECT_EQ(t.host.promptCloses, 1);
         },
         "switched on in programming mode"},
        {"sync answer never echoed: 3 tries per attempt",
         [](WriteTest& t) {
             t.radio.sendSync = false;
             const auto t0 = t.clock.micros() + 300'000;
             for (int k = 0; k < 40; ++k) t.device.SendAt(t0 + k * 650'000, 0x5A);
             t.device.onWrite = [&t](const std::vector<std::uint8_t>& w) {
                 if (w.size() == 1) t.device.rx().clear();  // the A0 does not come back
             };
         },
         "Error : 10\nTime out error.\nRetry to write the firmware.",
         [](WriteTest& t) { EXPECT_EQ(t.device.CountWrites({0xA0}), 4 * 8 * 3); }, "the right port"},
        {"no product-code reply: 20 attempts", [](WriteTest& t) { t.radio.replyToProduct = false; },
         "Error : 02\nCommunication Error!\nRetry to write the firmware.",
         [](WriteTest& t) {
             EXPECT_EQ(t.radio.productRequests, 20);
             EXPECT_TRUE(t.radio.endSeen == false);  // the port is closed before the end command
         }},
        {"bad reply checksum: 20 attempts", [](WriteTest& t) { t.radio.badReplyChecksum = true; },
         "Error : 02\nCommunication Error!\nRetry to write the firmware.",
         [](WriteTest& t) {
             EXPECT_EQ(t.radio.productRequests, 20);
             EXPECT_EQ(std::count(t.host.debugLines.begin(), t.host.debugLines.end(), "check sum error\n"),
                       20);
         }},
        {"other product", [](WriteTest& t) { t.radio.productCode.fill('B'); }, "Error : 04\nProduct Error.",
         [](WriteTest& t) {
             EXPECT_EQ(t.radio.productRequests, 1);
             EXPECT_TRUE(t.host.questions.empty());
         },
         "product code\n\"AAAAAAAAAAAAAAAA\"\n(hex 41414141 41414141 41414141 41414141)\n"
         "but the radio reported\n\"BBBBBBBBBBBBBBBB\"\n(hex 42424242 42424242 42424242 42424242)"},
        {"reply other than ACK: 10 attempts, no fill",
         [](WriteTest& t) {
             t.radio.blockReply = [](std::uint16_t block, int) { return block == 1 ? 0x15 : 0x06; };
         },
         "Error : 05\n01 Block Timeout Error 1.\nRetry to write the firmware.",
         [](WriteTest& t) {
             EXPECT_EQ(t.radio.blockAttempts[1], 10);
             EXPECT_EQ(t.device.CountWrites(kZeroRun), 0);
             EXPECT_EQ(t.host.progress, (std::vector<int>{1, 0}));
             EXPECT_FALSE(t.radio.endSeen);
         }},
        {"no ACK: 10 attempts, each followed by a full fill",
         [](WriteTest& t) { t.radio.blockReply = [](std::uint16_t, int) { return -1; }; },
         "Error : 05\n00 Block Timeout Error 1.\nRetry to write the firmware.",
         [](WriteTest& t) {
             EXPECT_EQ(t.radio.blockAttempts[0], 10);
             EXPECT_EQ(t.device.CountWrites(kZeroRun), 10 * 129);
             EXPECT_EQ(std::count(t.host.debugLines.begin(), t.host.debugLines.end(), "Receive Error [0]\n"),
                       10);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        radio.Reset();
        device.ClearLine();
        host = RecordingWriteHost();
        device.writes.clear();
        device.calls.clear();
        device.keptSpeed = 0;
        device.failNext.clear();
        device.openFailure = PortOpenFailure{};
        stop = 0;
        c.arrange(*this);
        auto transfer = MakeTransfer(3);
        EXPECT_EQ(Run(transfer), WriteResult::Failed);
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].text, c.message);
        EXPECT_EQ(host.messages[0].caption, Caption::Error);
        EXPECT_EQ(host.messages[0].icon, Icon::Error);
        EXPECT_FALSE(port->IsPortOpen());
        EXPECT_EQ(stop.load(), 0);
        c.check(*this);
        if (*c.detail == '\0') {
            EXPECT_TRUE(host.details.empty());
        } else {
            ASSERT_EQ(host.details.size(), 1u);
            EXPECT_NE(host.details[0].find(c.detail), std::string::npos) << host.details[0];
        }
    }
}

TEST_F(WriteTest, LostEchoOnBlockFramesFailsEverySendAndFillsBriefly) {
    // Identification works; every block frame and fill run loses its echo.
    auto radioHandler = device.onWrite;
    device.onWrite = [&](const std::vector<std::uint8_t>& w) {
        radioHandler(w);
        if (w.size() == 1030 || w.size() == 16) device.rx().clear();
    };
    auto transfer = MakeTransfer(2);
    EXPECT_EQ(Run(transfer), WriteResult::Failed);
    EXPECT_EQ(host.lastMessage(), "Error : 05\n00 Block Timeout Error 1.\nRetry to write the firmware.");
    EXPECT_EQ(radio.blockAttempts[0], 10);
    EXPECT_EQ(device.CountWrites(kZeroRun), 10);  // one failed run per attempt
    EXPECT_EQ(std::count(host.debugLines.begin(), host.debugLines.end(), "Send Error [0]\n"), 10);
}

TEST_F(WriteTest, ProductComparison) {
    struct Case {
        const char* name;
        RunMode mode;
        int containerFile;
        char radioByte;  // the radio's code is 16 of these
        bool answerOk;
        bool expectQuestion;
        WriteResult expected;
    };
    const Case cases[] = {
        {"same code", Normal, 1, 'A', false, false, WriteResult::Finished},
        {"all FF accepted for any file", Normal, 1, char(0xFF), false, false, WriteResult::Finished},
        {"different code in Shipping", Shipping, 1, 'B', true, false, WriteResult::Failed},
        {"different code in Manufacturing, OK", Manufacturing, 1, 'B', true, true, WriteResult::Finished},
        {"different code in Manufacturing, Cancel", Manufacturing, 1, 'B', false, true, WriteResult::Failed},
        {"HEX file takes the radio's code", Normal, 0, 'B', false, false, WriteResult::Finished},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        radio.Reset();
        device.ClearLine();
        host = RecordingWriteHost();
        host.answerOk = c.answerOk;
        runMode = c.mode;
        containerFile = c.containerFile;
        radio.productCode.fill(std::uint8_t(c.radioByte));
        auto transfer = MakeTransfer(1);
        EXPECT_EQ(Run(transfer), c.expected);
        ASSERT_EQ(host.questions.size(), c.expectQuestion ? 1u : 0u);
        if (c.expectQuestion) {
            EXPECT_EQ(host.questions[0].text,
                      "Product Type mismatched!\nDo you overwrite the different firmware?");
            EXPECT_EQ(host.questions[0].caption, Caption::AppName);
            EXPECT_EQ(host.questions[0].icon, Icon::Warning);
        }
        if (c.expected == WriteResult::Failed) {
            EXPECT_EQ(host.lastMessage(), "Error : 04\nProduct Error.");
        }
        if (c.containerFile == 0) {
            EXPECT_EQ(transfer.productCode[0], std::uint8_t(c.radioByte));
        }
    }
}

// Cancel on the prompt, and a quit (a signal, a confirmed Close) while the
// radio is awaited: no box either way; a cancel is settled, a quit stays for
// the front end to end the program; the prompt goes before the port closes.
class StopWhileSynchronising : public WriteTest, public ::testing::WithParamInterface<int> {};

TEST_P(StopWhileSynchronising, ClosesThePromptQuietly) {
    const int request = GetParam();
    radio.sendSync = false;
    int emptyReads = 0;
    device.onEmptyRead = [&] {
        if (++emptyReads == 3) stop = request;
    };
    bool portOpenAtPromptClose = false;
    host.onPromptClose = [&] { portOpenAtPromptClose = port->IsPortOpen(); };
    auto transfer = MakeTransfer(2);
    EXPECT_EQ(Run(transfer), WriteResult::Failed);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(host.promptCloses, 1);
    EXPECT_TRUE(portOpenAtPromptClose);  // the prompt goes first, then the port
    EXPECT_EQ(stop.load(), request == StopCancel ? int(StopGoOn) : int(StopQuit));
    EXPECT_FALSE(port->IsPortOpen());
    EXPECT_TRUE(device.writes.empty());  // the end command finds the port closed
}

INSTANTIATE_TEST_SUITE_P(CancelAndQuit, StopWhileSynchronising,
                         ::testing::Values(int(StopCancel), int(StopQuit)));

TEST_F(WriteTest, StopWhileIdentifyingEndsWithoutABox) {
    radio.replyToProduct = false;
    device.onEmptyRead = [&] {
        if (radio.productRequests == 2) stop = 1;
    };
    auto transfer = MakeTransfer(1);
    EXPECT_EQ(Run(transfer), WriteResult::Failed);
    EXPECT_EQ(radio.productRequests, 2);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_FALSE(port->IsPortOpen());
}

TEST_F(WriteTest, NoiseBeforeSyncDoesNotUseUpAttempts) {
    // 40 noise bytes 300 ms apart (12 s, more than 8 silent waits would allow), then the sync byte.
    radio.sendSync = false;
    const auto t0 = clock.micros();
    for (int k = 1; k <= 40; ++k) device.SendAt(t0 + k * 300'000, 0x33);
    device.SendAt(t0 + 41 * 300'000, 0x5A);
    auto transfer = MakeTransfer(1);
    EXPECT_EQ(Run(transfer), WriteResult::Finished);
    EXPECT_TRUE(host.messages.size() == 1 && host.messages[0].caption == Caption::Complete);
}

// A whole write on a line that brings its bytes one at a time: the same bytes
// go out with reads of what has come as with a read per byte, and a frame's
// echo and answer take a few reads, not one per byte.
TEST_F(WriteTest, AByteAtATimeLineWritesTheSameInAFewReadsPerFrame) {
    constexpr int kBlocks = 3;
    std::vector<std::vector<std::uint8_t>> sent[2];
    for (bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk reads" : "a read per byte");
        radio.Reset();
        device.ClearLine();
        device.writes.clear();
        device.bulkReads = bulk;
        device.lineByteMicros = 43;  // 230400 bit/s
        device.chunkReads = 0;
        device.reads = 0;
        // One call of the boot loader: the radio's repeated calls are taken
        // off the line when it is answered, and with them the line's bytes.
        radio.sendSync = false;
        device.SendAfterMs(300, 0x5A);
        auto transfer = MakeTransfer(kBlocks);
        Configure(0, 230400);
        outcome = RunReportedWrite(*port, clock, run, runMode, transfer);
        EXPECT_EQ(outcome.result, WriteResult::Finished) << host.lastMessage();
        EXPECT_EQ(radio.acked, (std::vector<std::uint16_t>{0, 1, 2}));
        sent[bulk ? 1 : 0] = device.writes;
        if (bulk) {
            EXPECT_EQ(device.reads, 0);
            EXPECT_LE(device.chunkReads, 16 + 4 * kBlocks);
        }
    }
    EXPECT_EQ(sent[1], sent[0]);
    device.lineByteMicros = 0;
}

TEST_F(WriteTest, EmptyImageSendsNothingAndShowsNothing) {
    TransferRecord transfer = MakeTransfer(0);
    EXPECT_EQ(Run(transfer), WriteResult::Failed);
    EXPECT_TRUE(host.messages.empty());
    EXPECT_EQ(radio.blockAttempts.size(), 0u);
}

TEST_F(WriteTest, Lc40CablesUseTheTighterWriteTimeOutsDuringTransfer) {
    for (int cable : {0, 1, 2, 4}) {
        SCOPED_TRACE(cable);
        radio.Reset();
        device.ClearLine();
        auto transfer = MakeTransfer(1);
        EXPECT_EQ(Run(transfer, cable), WriteResult::Finished) << host.lastMessage();
        const bool tight = cable == 1 || cable == 2;
        EXPECT_EQ(device.timeouts.writeTotalTimeoutConstant, tight ? 10u : 100u);
        EXPECT_EQ(device.timeouts.writeTotalTimeoutMultiplier, tight ? 10u : 100u);
        EXPECT_EQ(device.timeouts.readTotalTimeoutConstant, 100u);
    }
}

}  // namespace
}  // namespace tav::test
