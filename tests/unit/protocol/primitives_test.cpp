// The primitives every protocol step is built on: timed reception, the echo
// check, the busy wait, the stop checkpoint, the zero fill and the frame.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/logging.h"
#include "protocol_fixture.h"

namespace tav::test {
namespace {

// The clock is looked at only after a one-byte read came back empty, so a
// wait lasts at least one read time-out (200 ms) whatever its own time-out.
TEST_F(ProtocolTest, GetRecvDataTimesOutOnlyAtAnEmptyRead) {
    struct Case {
        std::uint32_t timeoutMs;
        std::int64_t expectedMicros;
        int expectedReads;
    };
    for (const Case c : {Case{10, 200'000, 1}, Case{500, 602'000, 3}}) {
        SCOPED_TRACE(c.timeoutMs);
        OpenQuietly();
        device.reads = 0;
        std::uint8_t buffer[4] = {};
        const auto t0 = clock.micros();
        EXPECT_FALSE(command->GetRecvData(c.timeoutMs, 1, buffer));
        EXPECT_EQ(ElapsedSince(t0), c.expectedMicros);
        EXPECT_EQ(device.reads, c.expectedReads);
    }
}

TEST_F(ProtocolTest, GetRecvDataWithAllBytesWaitingNeverReadsTheClockAgain) {
    OpenQuietly();
    std::vector<std::uint8_t> reply(20);
    std::iota(reply.begin(), reply.end(), std::uint8_t(1));
    device.Send(reply);
    std::uint8_t buffer[20] = {};
    const int callsBefore = clock.nowCalls();
    const auto t0 = clock.micros();
    EXPECT_TRUE(command->GetRecvData(10, 20, buffer));
    EXPECT_EQ(clock.nowCalls() - callsBefore, 1);  // the start reading only
    EXPECT_EQ(ElapsedSince(t0), 0);
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), buffer));
}

TEST_F(ProtocolTest, GetRecvDataKeepsWaitingWhileBytesTrickleIn) {
    OpenQuietly();
    // Three bytes 150 ms apart: no read runs empty, so a 10 ms time-out does not end the wait.
    for (int i = 1; i <= 3; ++i) device.SendAfterMs(150 * i, std::uint8_t(i));
    std::uint8_t buffer[3] = {};
    const auto t0 = clock.micros();
    EXPECT_TRUE(command->GetRecvData(10, 3, buffer));
    EXPECT_EQ(ElapsedSince(t0), 450'000);
    EXPECT_EQ(buffer[2], 3);
}

TEST_F(ProtocolTest, ClockGoingBackwardsEndsTheWaits) {
    OpenQuietly();
    // GetRecvData: a reading below the start is a time-out, at the first look.
    const auto start = clock.micros();
    device.onEmptyRead = [&] { clock.Set(start - 5); };
    std::uint8_t byte = 0;
    device.reads = 0;
    EXPECT_FALSE(command->GetRecvData(500, 1, &byte));
    EXPECT_EQ(device.reads, 1);
    device.onEmptyRead = nullptr;

    // PreciseWait: ends at once when the counter goes below its start.
    const auto waitStart = clock.micros();
    int spins = 0;
    clock.onSpin = [&] {
        if (++spins == 3) clock.Set(waitStart - 1);
    };
    command->PreciseWait(50);
    EXPECT_EQ(spins, 3);
    clock.onSpin = nullptr;
}

// A wait sleeps through all but its last stretch and spins only that, and it
// never ends before its length, whether the sleep wakes on time, early or late.
TEST_F(ProtocolTest, PreciseWaitSleepsAllButTheLastStretchAndKeepsItsLength) {
    constexpr std::int64_t stretch = CEComCommand::kSpinStretchMicros;
    struct Case {
        std::int64_t wakeEarly;  // negative: the sleep wakes late
    };
    for (const Case c : {Case{0}, Case{2'000}, Case{-700}}) {
        for (std::uint32_t ms : {1u, 10u, 50u, 200u}) {
            SCOPED_TRACE(std::to_string(ms) + " ms, wake early " + std::to_string(c.wakeEarly));
            clock.wakeEarly = c.wakeEarly;
            const auto t0 = clock.micros();
            const auto slept = clock.slept();
            const auto spins = clock.spins();
            command->PreciseWait(ms);
            const std::int64_t length = std::int64_t(ms) * 1000;
            const std::int64_t sleep = std::max<std::int64_t>(0, length - stretch - c.wakeEarly);
            EXPECT_EQ(ElapsedSince(t0), std::max(length, sleep));
            EXPECT_EQ(clock.slept() - slept, sleep);
            // Spun: the stretch and whatever the sleep left, 10 us a turn.
            EXPECT_EQ(clock.spins() - spins, std::max<std::int64_t>(0, length - sleep) / 10);
        }
    }
    clock.wakeEarly = 0;
    const auto t0 = clock.micros();
    command->PreciseWait(0);
    EXPECT_EQ(ElapsedSince(t0), 0);
}

TEST_F(ProtocolTest, SendDataChecksTheEchoOfMultiByteFrames) {
    struct Case {
        const char* name;
        int n;
        std::function<void(FakeCommDevice&)> lineFault;  // applied to the echo after each write
        bool open;
        int expected;
        std::int64_t expectedMicros;
        int expectedReads;
    };
    const Case cases[] = {
        {"one byte reads no echo", 1, nullptr, true, 1, 10'000, 0},
        {"four bytes echoed", 4, nullptr, true, 4, 10'000, 4},
        {"one echo byte changed", 4, [](FakeCommDevice& d) { d.rx()[2] ^= 0x01; }, true, 0, 10'000, 4},
        {"echo one byte short", 4, [](FakeCommDevice& d) { d.rx().pop_back(); }, true, 0, 210'000, 4},
        {"no echo at all", 4, [](FakeCommDevice& d) { d.rx().clear(); }, true, 0, 210'000, 1},
        {"closed port: nothing, no wait", 4, nullptr, false, 0, 0, 0},
    };
    const std::uint8_t frame[4] = {0x5C, 0x00, 0x01, 0x5D};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.open)
            OpenQuietly();
        else
            port->ClosePort();
        device.onWrite = [&](const std::vector<std::uint8_t>&) {
            if (c.lineFault) c.lineFault(device);
        };
        device.reads = 0;
        const auto t0 = clock.micros();
        EXPECT_EQ(command->SendData(c.n, frame), c.expected);
        EXPECT_EQ(ElapsedSince(t0), c.expectedMicros);
        EXPECT_EQ(device.reads, c.expectedReads);
        device.rx().clear();
    }
}

// Reads of what has come end every wait when and as reads of one byte each
// do: each case runs both ways, and the bulk way never reads a lone byte.
TEST_F(ProtocolTest, BulkReadsKeepEveryTimeOut) {
    struct Case {
        const char* name;
        std::function<void(ProtocolTest&, std::int64_t t0)> line;  // what comes, from t0 on
        int sendBytes;  // > 0: SendData of that many bytes; 0: GetRecvData
        std::uint32_t timeoutMs;
        std::uint16_t count;
        bool ok;
        std::int64_t elapsed;
    };
    const auto sendAt = [](std::int64_t at, std::uint8_t byte) {
        return [=](ProtocolTest& t, std::int64_t t0) { t.device.SendAt(t0 + at, byte); };
    };
    // The echo's last byte comes `at` after the write instead of with the rest.
    const auto lastEchoAt = [](std::int64_t at) {
        return [=](ProtocolTest& t, std::int64_t) {
            t.device.onWrite = [&t, at](const std::vector<std::uint8_t>&) {
                const std::uint8_t last = t.device.rx().back();
                t.device.rx().pop_back();
                if (at >= 0) t.device.SendAt(t.clock.micros() + at, last);
            };
        };
    };
    const auto nothing = [](ProtocolTest&, std::int64_t) {};
    const Case cases[] = {
        {"silent line, 10 ms: one empty read", nothing, 0, 10, 1, false, 200'000},
        {"silent line, 500 ms: the empty read that crosses it", nothing, 0, 500, 1, false, 602'000},
        {"silent line, a 20-byte reply: one empty read", nothing, 0, 10, 20, false, 200'000},
        {"an ACK at the end of the last read is taken", sendAt(601'000, 0x06), 0, 500, 1, true, 601'000},
        {"an ACK 1 ms past the time-out is not", sendAt(603'000, 0x06), 0, 500, 1, false, 602'000},
        {"a reply there before the call is read at once",
         [](ProtocolTest& t, std::int64_t) { t.device.Send(std::vector<std::uint8_t>(20, 0x5C)); }, 0, 10, 20,
         true, 0},
        {"reply bytes 150 ms apart keep the wait going",
         [](ProtocolTest& t, std::int64_t t0) {
             for (int i = 1; i <= 3; ++i) t.device.SendAt(t0 + 150'000 * i, std::uint8_t(i));
         },
         0, 10, 3, true, 450'000},
        {"a reply byte 201 ms after the one before ends the wait",
         [](ProtocolTest& t, std::int64_t t0) {
             t.device.SendAt(t0 + 100'000, 0x5C);
             t.device.SendAt(t0 + 301'000, 0x00);
         },
         0, 10, 2, false, 300'000},
        {"an echo byte at the end of its bound is taken", lastEchoAt(200'000), 4, 0, 0, true, 210'000},
        {"an echo byte 1 ms past its bound fails the send", lastEchoAt(201'000), 4, 0, 0, false, 210'000},
        {"an echo byte short fails the send", lastEchoAt(-1), 4, 0, 0, false, 210'000},
        // Longer than the bound at the line rate: the port looks at its end.
        {"no echo of a block frame fails the send after its bound",
         [](ProtocolTest& t, std::int64_t) { t.device.echo = false; }, 1030, 0, 0, false, 210'000},
    };
    std::uint8_t frame[1030] = {0x5C, 0x00, 0x01, 0x5D};
    for (const auto& c : cases) {
        for (bool bulk : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (bulk ? ", bulk reads" : ", a read per byte"));
            OpenQuietly();
            device.bulkReads = bulk;
            device.reads = 0;
            const auto t0 = clock.micros();
            c.line(*this, t0);
            std::uint8_t buffer[20] = {};
            const bool ok = c.sendBytes > 0 ? command->SendData(c.sendBytes, frame) == c.sendBytes
                                            : command->GetRecvData(c.timeoutMs, c.count, buffer);
            EXPECT_EQ(ok, c.ok);
            EXPECT_EQ(ElapsedSince(t0), c.elapsed);
            if (bulk) {
                EXPECT_EQ(device.reads, 0);
            }
            device.onWrite = nullptr;
            device.echo = true;
            device.ClearLine();
        }
    }
}

// On a line whose bytes come one at a time, the port sleeps until the echo
// of a frame is due by its line rate and takes it in one read; a line slower
// than that costs a few reads more, never one per byte.
TEST_F(ProtocolTest, BulkReadsTakeAFramesEchoWhenItIsDue) {
    struct Case {
        std::int64_t lineByteMicros;  // 230400 bit/s is 43.4 us a byte
        int maxReads;
    };
    std::uint8_t frame[1030];
    std::iota(frame, frame + 1030, std::uint8_t(0));
    for (const Case c : {Case{43, 2}, Case{50, 6}}) {
        SCOPED_TRACE(c.lineByteMicros);
        OpenQuietly(0, 230400);
        device.bulkReads = true;
        device.lineByteMicros = c.lineByteMicros;
        device.chunkReads = 0;
        device.reads = 0;
        const auto t0 = clock.micros();
        EXPECT_EQ(command->SendData(1030, frame), 1030);
        // Not before the last echo byte, and no more than half a millisecond after it.
        const std::int64_t echoEnd = 1030 * c.lineByteMicros;
        EXPECT_GE(ElapsedSince(t0), echoEnd + 10'000);
        EXPECT_LE(ElapsedSince(t0), echoEnd + 10'500);
        EXPECT_LE(device.chunkReads, c.maxReads);
        EXPECT_EQ(device.reads, 0);
        device.ClearLine();
        device.lineByteMicros = 0;
    }
}

// The debug log has the same lines whether the bytes come in one read or in
// one read each: per byte, with the waits marked.
TEST(BulkReadLog, HasTheLinesOfReadsOfOneByte) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tav_bulk_log_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::create_directories(folder);
    const std::uint8_t request[4] = {0x5C, 0x00, 0x01, 0x5D};
    std::string logs[2];
    for (bool bulk : {false, true}) {
        const std::string name = bulk ? "bulk.txt" : "bytes.txt";
        Logging log(folder.string(), name, 1);
        log.SetTimeSource([] { return LogTime{2024, 5, 6, 7, 8, 9, 10}; });
        VirtualClock clock;
        FakeCommDevice device(clock);
        device.bulkReads = bulk;
        RecordingWriteHost host;
        OwnedWriteState own;
        WriteState state = own.Bind(LogSink(&log));
        WriteRun run{host, state};
        WriteRunEvents events{run, clock, 0};
        WritePort port(device, PortSettings{3, 38400, 0}, clock, state.stopBits, state.log,
                       [&events](const std::string& text) { events.DebugOutput(text); });
        CEComCommand command(port, clock, events, state, OtherProduct::Refused);
        ASSERT_TRUE(port.OpenPort());
        device.onWrite = [&](const std::vector<std::uint8_t>&) {
            std::vector<std::uint8_t> reply(20);
            std::iota(reply.begin(), reply.end(), std::uint8_t(0x40));
            device.Send(reply);
        };
        EXPECT_EQ(command.SendData(4, request), 4);
        std::uint8_t reply[20] = {};
        EXPECT_TRUE(command.GetRecvData(10, 20, reply));
        device.SendAfterMs(50, 0x06);  // comes while the read waits
        EXPECT_TRUE(command.GetRecvData(500, 1, reply));
        EXPECT_FALSE(command.GetRecvData(10, 2, reply));  // a silent line
        port.ClosePort();
        std::ifstream in(folder / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        logs[bulk ? 1 : 0] = text.str();
    }
    EXPECT_EQ(logs[1], logs[0]);
    // The lines of the reads: the echo's as one read of four bytes, the
    // replies' as reads of one byte each, the wait that came marked.
    auto line = [](const char* format, int index, int value) {
        char text[64];
        std::snprintf(text, sizeof text, format, index, value);
        return std::string(text);
    };
    std::vector<std::string> expected = {"SRLCOM:ReadData IN"};
    for (int i = 0; i < 4; ++i) expected.push_back(line("SRLCOM:Read:%d Size:1 / Data:%02X", i, request[i]));
    for (int i = 0; i < 20; ++i) {
        expected.push_back("SRLCOM:ReadData IN");
        expected.push_back(line("SRLCOM:Read:%d Size:1 / Data:%02X", 0, 0x40 + i));
    }
    expected.insert(expected.end(), {"CEComCommand::GetRecvData-EV_IND_READCOMPLETE", "SRLCOM:ReadData IN",
                                     "SRLCOM:Read err", "SRLCOM:Read:0 Size:1 / Data:06",
                                     "CEComCommand::GetRecvData-EV_IND_READCOMPLETE", "SRLCOM:ReadData IN"});
    const std::string stamp = FormatLogTimestamp(LogTime{2024, 5, 6, 7, 8, 9, 10});
    std::vector<std::string> lines;
    std::istringstream text(logs[1]);
    for (std::string l; std::getline(text, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.rfind(stamp, 0) == 0) l.erase(0, stamp.size());
        lines.push_back(l);
    }
    const auto first = std::find(lines.begin(), lines.end(), "SRLCOM:ReadData IN");
    ASSERT_GE(lines.end() - first, std::ptrdiff_t(expected.size() + 1)) << logs[1];
    EXPECT_EQ(std::vector<std::string>(first, first + std::ptrdiff_t(expected.size())), expected);
    EXPECT_EQ(
        first[std::ptrdiff_t(expected.size())].rfind("CEComCommand::GetRecvData-TimeOut getsize=0 now ", 0),
        0u);
    std::filesystem::remove_all(folder);
}

TEST_F(ProtocolTest, CheckStopRequestPausesWhileNegativeThenObeys) {
    for (int final : {0, 1, 2}) {
        SCOPED_TRACE(final);
        stop = -1;
        const auto slept = clock.slept();
        std::thread ui([&] {
            while (clock.slept() - slept < 50'000) std::this_thread::yield();
            stop = final;
        });
        const bool stopNow = command->CheckStopRequest();
        ui.join();
        EXPECT_EQ(stopNow, final > 0);
        EXPECT_GE(clock.slept() - slept, 50'000);
        EXPECT_EQ((clock.slept() - slept) % 10'000, 0);  // 10 ms sleeps
    }
    stop = 0;
    const auto slept = clock.slept();
    EXPECT_FALSE(command->CheckStopRequest());
    EXPECT_EQ(clock.slept(), slept);
}

TEST_F(ProtocolTest, FillLineStopsAtTheFirstFailedRun) {
    const std::vector<std::uint8_t> zeros(16, 0);
    struct Case {
        int echoedRuns;  // runs whose echo comes back; -1 all
        int expectedRuns;
    };
    for (const Case c : {Case{-1, 129}, Case{3, 4}, Case{0, 1}}) {
        SCOPED_TRACE(c.echoedRuns);
        OpenQuietly();
        device.writes.clear();
        device.onWrite = [&](const std::vector<std::uint8_t>&) {
            if (c.echoedRuns >= 0 && int(device.writes.size()) > c.echoedRuns) device.rx().clear();
        };
        command->FillLine();
        EXPECT_EQ(int(device.writes.size()), c.expectedRuns);
        EXPECT_EQ(device.CountWrites(zeros), c.expectedRuns);
    }
}

TEST(BlockFrame, LayoutChecksumAndBlockNumberByteOrder) {
    std::array<std::uint8_t, 1024> zeros{};
    std::uint8_t frame[1030];
    CEComCommand::BuildBlockFrame(zeros.data(), 0, frame);
    EXPECT_EQ(frame[0], 0xE0);
    EXPECT_EQ(frame[1], 0x04);
    EXPECT_EQ(frame[2], 0x03);
    EXPECT_EQ(frame[3], 0x00);
    EXPECT_EQ(frame[4], 0x00);
    EXPECT_EQ(frame[1029], 0xE7);  // (E0 + 04 + 03) mod 256

    std::array<std::uint8_t, 1024> data{};
    data[0] = 0x10;
    data[1023] = 0x01;
    CEComCommand::BuildBlockFrame(data.data(), 0x1234, frame);
    EXPECT_EQ(frame[3], 0x12);
    EXPECT_EQ(frame[4], 0x34);
    EXPECT_EQ(frame[5], 0x10);
    EXPECT_EQ(frame[1028], 0x01);
    EXPECT_EQ(frame[1029], (0xE0 + 0x04 + 0x03 + 0x12 + 0x34 + 0x10 + 0x01) & 0xFF);
}

TEST_F(ProtocolTest, BlockNumberLogLineShowsHighByteFirst) {
    const auto folder =
        std::filesystem::temp_directory_path() /
        ("tav_protocol_log_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
         std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(folder);
    Logging log(folder.string(), "DebugLog.txt", 1);
    {
        WriteState logged = own.Bind(LogSink(&log));
        WritePort loggedPort(device, PortSettings{3, 38400, 0}, clock, logged.stopBits, logged.log,
                             [this](const std::string& text) { events.DebugOutput(text); });
        CEComCommand loggedCommand(loggedPort, clock, events, logged, OtherProduct::Refused);
        ASSERT_TRUE(loggedPort.OpenPort());
        stop = StopQuit;  // the block is built and logged, then the attempt loop stops
        std::array<std::uint8_t, 1024> data{};
        ErrorKind kind = ErrorKind::None;
        EXPECT_FALSE(loggedCommand.WriteBlock(data.data(), 0x1234, kind));
    }
    std::stringstream text;
    {
        std::ifstream in(folder / "DebugLog.txt", std::ios::binary);
        text << in.rdbuf();
    }  // closed before the folder goes: Windows refuses to remove an open file
    EXPECT_NE(text.str().find("COMCOMMAND:Block No:12 34\r\n"), std::string::npos) << text.str();
    std::filesystem::remove_all(folder);
}

TEST(ErrorCatalogue, KindsGiveTheirNumberedMessages) {
    struct Case {
        ErrorKind kind;
        std::uint16_t number;
        const char* text;
    };
    const Case cases[] = {
        {ErrorKind::PortOpen, 0, "Error : 01\nComm Port Open Error"},
        {ErrorKind::Sync, 0, "Error : 03\nSynchronization Error."},
        {ErrorKind::SyncTimeOut, 0, "Error : 10\nTime out error.\nRetry to write the firmware."},
        {ErrorKind::Product, 0, "Error : 04\nProduct Error."},
        {ErrorKind::Communication, 0, "Error : 02\nCommunication Error!\nRetry to write the firmware."},
        {ErrorKind::BlockTimeout1, 0x0A,
         "Error : 05\n0A Block Timeout Error 1.\nRetry to write the firmware."},
        {ErrorKind::BlockTimeout1, 0x123,
         "Error : 05\n123 Block Timeout Error 1.\nRetry to write the firmware."},
        {ErrorKind::BlockTimeout2, 0x0B,
         "Error : 06\n0B Block Timeout Error 2.\nRetry to write the firmware."},
        {ErrorKind::FlashWriting1, 0x0C,
         "Error : 07\n0C Block Flash Writing Error 1.\nRetry to write the firmware."},
        {ErrorKind::FlashWriting2, 0x0D,
         "Error : 08\n0D Block Flash Writing Error 2.\nRetry to write the firmware."},
        {ErrorKind::Reserved10, 0, ""},
        {ErrorKind::FlashReading1, 0, "Error : 10\nFlash Reading Error 1.\nRetry to write the firmware."},
        {ErrorKind::None, 0, ""},
        {ErrorKind(12), 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorText(c.kind, c.number), c.text) << int(c.kind);
    EXPECT_EQ(VerdictCorrectText(0x00AB), "CheckSum is correct. (00AB)\n\nWriting Complete.");
    EXPECT_EQ(VerdictWrongText(0xBEEF),
              "Error : 09\nCheckSum is wrong. (BEEF)\n\nWriting Error. \nRetry to write the firmware.");
}

TEST_F(ProtocolTest, AnErrorClosesPortAndPromptBeforeTheBox) {
    OpenQuietly();
    stop = 2;
    command->EndOnError(ErrorKind::BlockTimeout1, 0x0A);
    EXPECT_FALSE(port->IsPortOpen());
    ShowProtocolEnd(command->Outcome(), 3, run);
    EXPECT_EQ(host.promptCloses, 1);
    EXPECT_EQ(stop.load(), 0);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].caption, Caption::Error);
    EXPECT_EQ(host.messages[0].icon, Icon::Error);

    // Without a prompt the stop request is left as it is.
    stop = 1;
    command->EndOnError(ErrorKind::Product, 0);
    ShowProtocolEnd(command->Outcome(), 3, run);
    EXPECT_EQ(stop.load(), 1);
    EXPECT_EQ(host.lastMessage(), "Error : 04\nProduct Error.");
}

}  // namespace
}  // namespace tav::test
