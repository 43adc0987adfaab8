// A write's trace: which ends keep it, its header, and what a technician
// reads from it after whole writes against the scripted radio.
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_comm_device.h"
#include "fake_radio.h"
#include "job/trace_summary.h"
#include "job/write_thread.h"
#include "job/write_trace.h"
#include "recording_write_host.h"
#include "virtual_clock.h"

namespace tav {
namespace {

// Builds a one-event trace whose first event is either a successful Open or an OpenFailed on COM3,
// so KeepsTrace can tell from the trace itself whether the port ever opened.
std::shared_ptr<const LineTrace> TraceOf(bool opened) {
    auto trace = std::make_shared<LineTrace>();
    if (opened)
        trace->AddText(0, TraceEventKind::Open, "COM3");
    else
        trace->AddText(0, TraceEventKind::OpenFailed, "COM3: no such device");
    return trace;
}

// The table pins down when KeepsTrace holds: a finished write or a cancel while waiting for the
// radio is dropped, and so is a failure whose trace begins with OpenFailed. A PortOpen error whose
// trace shows the port opened is still kept, so the decision follows the trace's first event and
// not the error kind alone.
TEST(WriteTrace, KeptForAFailureAfterThePortOpenedOnly) {
    const struct {
        const char* name;
        WriteResult result;
        ErrorKind error;
        bool transferStopped;
        bool wrongSum;
        int trace;  // 0 none, 1 the port opened, 2 it did not
        bool kept;
    } cases[] = {
        {"written", WriteResult::Finished, ErrorKind::None, false, false, 1, false},
        {"error 05", WriteResult::Failed, ErrorKind::BlockTimeout1, false, false, 1, true},
        {"error 10", WriteResult::Failed, ErrorKind::SyncTimeOut, false, false, 1, true},
        {"error 09", WriteResult::Failed, ErrorKind::None, false, true, 1, true},
        {"cancel while the radio was awaited", WriteResult::Failed, ErrorKind::None, false, false, 1, false},
        {"quit during the transfer", WriteResult::Failed, ErrorKind::None, true, false, 1, true},
        {"port never opened", WriteResult::Failed, ErrorKind::PortOpen, false, false, 2, false},
        {"line settings refused", WriteResult::Failed, ErrorKind::PortOpen, false, false, 1, true},
        {"no trace", WriteResult::Failed, ErrorKind::BlockTimeout1, false, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteThreadOutcome outcome;
        outcome.result = c.result;
        outcome.error = c.error;
        outcome.transferStopped = c.transferStopped;
        // The error 09 case has no ErrorKind at all; only this flag marks it, and it must still be
        // kept.
        outcome.checkSumCompared = c.wrongSum;
        outcome.dataSum = 0x1234;
        // A zero leaves outcome.trace null, which is the "no trace" case that is never kept even
        // with a real error.
        if (c.trace > 0) outcome.trace = TraceOf(c.trace == 1);
        EXPECT_EQ(KeepsTrace(outcome), c.kept);
    }
}

TEST(WriteTrace, HeaderNamesTheWritesFactsInOrder) {
    WriteFacts facts;
    facts.port = "COM7";
    facts.device = "/dev/ttyUSB0";
    facts.cable = CableLc60;
    facts.baud = 115200;
    facts.file = "radio.tav";  // as given, relative
    facts.sha256 = std::string(64, 'a');
    facts.productCode = std::string(32, 'b');
    facts.blocks = 6;
    WriteThreadOutcome outcome;
    outcome.error = ErrorKind::BlockTimeout1;
    outcome.errorBlock = 2;
    // Sixteen bytes of 0x41 are expected back as thirty-two hex characters "41" in
    // radio-product-code.
    std::array<std::uint8_t, 16> code{};
    code.fill(0x41);
    outcome.radioProductCode = code;
    // Three LatencyTimer events; the header takes the value from the last one, "read 1", rather
    // than the adapter's 16 ms.
    auto trace = std::make_shared<LineTrace>();
    trace->AddText(0, TraceEventKind::LatencyTimer, "read 16");
    trace->AddText(1, TraceEventKind::LatencyTimer, "write 1 done");
    trace->AddText(2, TraceEventKind::LatencyTimer, "read 1");
    outcome.trace = trace;
    AdapterInfo adapter;
    adapter.found = true;
    adapter.chipFamily = "FTDI";
    adapter.vendorId = "0403";
    adapter.productId = "6001";
    adapter.product = "LC-60 USB Programming Cable";
    adapter.driver = "ftdi_sio";
    adapter.latencyTimerMs = 16;
    // A fixed time point makes the year prefix of "started" predictable.
    const TraceHeader h = MakeTraceHeader(facts, outcome, VerdictOf(outcome), &adapter, "id-1",
                                          std::chrono::system_clock::from_time_t(1'800'000'000));
    std::vector<std::string> keys;
    for (const auto& entry : h.Entries()) keys.push_back(entry.first);
    // Entries() keeps insertion order, so this checks both which keys appear and their exact
    // order.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"tav-version", "started", "port", "device", "adapter",
                                        "latency-timer", "cable", "baud", "file", "sha256", "product-code",
                                        "radio-product-code", "blocks", "result", "error", "record-id"}));
    EXPECT_FALSE(h.Get("tav-version").empty());
    EXPECT_EQ(h.Get("started").substr(0, 4), "2027");
    // The adapter line joins the chip family, the vendor:product ids, the quoted product string
    // and the driver; other AdapterInfo fields are not part of it.
    EXPECT_EQ(h.Get("adapter"), "FTDI (USB 0403:6001), \"LC-60 USB Programming Cable\", driver ftdi_sio");
    EXPECT_EQ(h.Get("latency-timer"), "1");  // the last the write read, not the one found before
    EXPECT_EQ(h.Get("cable"), "lc60");
    EXPECT_EQ(h.Get("baud"), "115200");
    // The relative file name given in facts comes back as an absolute path that keeps the same
    // file name.
    EXPECT_TRUE(std::filesystem::path(h.Get("file")).is_absolute()) << h.Get("file");
    EXPECT_EQ(std::filesystem::path(h.Get("file")).filename(), "radio.tav");
    std::string hex;
    for (int i = 0; i < 16; ++i) hex += "41";
    EXPECT_EQ(h.Get("radio-product-code"), hex);
    // The verdict text carries the error code 05 and errorBlock 2 as two digits; the "error" key
    // below holds the code without padding.
    EXPECT_EQ(h.Get("result"), "Error : 05 / 02 Block Timeout Error 1. / Retry to write the firmware.");
    EXPECT_EQ(h.Get("error"), "5");
    EXPECT_EQ(h.Get("record-id"), "id-1");

    // Without the adapter asked and without a latency read.
    WriteThreadOutcome plain;
    // A default outcome with only an opened trace reads as Cancelled with error 130, and an absent
    // radio product code gives an empty value, not "none".
    plain.trace = TraceOf(true);
    const TraceHeader p =
        MakeTraceHeader(facts, plain, VerdictOf(plain), nullptr, "", std::chrono::system_clock::now());
    EXPECT_EQ(p.Get("adapter"), "not asked");
    EXPECT_EQ(p.Get("latency-timer"), "none");
    EXPECT_EQ(p.Get("radio-product-code"), "");
    EXPECT_EQ(p.Get("result"), "Cancelled");
    EXPECT_EQ(p.Get("error"), "130");

    // The file's name: when and on which port.
    const auto started = std::chrono::system_clock::now();
    // With no port the stem is just the 15-character timestamp; with a port a hyphen and a short
    // name follow, with the folders and the "\\.\" prefix dropped and /dev/pts/3 flattened to
    // pts3.
    const std::string stamp = TraceNameStem(started, "");
    EXPECT_EQ(stamp.size(), 15u) << stamp;
    for (const auto& [port, name] :
         std::vector<std::pair<std::string, std::string>>{{"COM7", "COM7"},
                                                          {"/dev/ttyUSB0", "ttyUSB0"},
                                                          {"/dev/pts/3", "pts3"},
                                                          {"\\\\.\\COM12", "COM12"}})
        EXPECT_EQ(TraceNameStem(started, port), stamp + "-" + name) << port;
}

// Whole writes against the scripted radio, each ended its own way: the
// trace every write keeps, saved and read back, tells where it stopped and
// why the radio's answers were not taken.
class TracedWrite : public ::testing::Test {
  protected:
    // The fake device and fake radio share the virtual clock, so timeouts and silences in the
    // trace are measured in virtual time.
    test::VirtualClock clock;
    test::FakeCommDevice device{clock};
    test::FakeRadio radio{device, clock};
    test::RecordingWriteHost host;
    TransferRecord transfer;
    WriteJob job;
    OwnedWriteState write;
    // Initialised from write, so it has to stay declared after write; members are built in
    // declaration order.
    WriteState state = write.Bind();

    void SetUp() override {
        transfer.productCode.fill('A');
        // Leaves a zero byte at index 16 after the 'A's; the radio's code is also filled with 'A'
        // so identification matches.
        transfer.productCode[16] = 0;
        for (int i = 0; i < 3; ++i) {
            FirmBlock block;
            // Each block is filled with its own 1-based index, so the three blocks differ.
            block.blockData.fill(std::uint8_t(i + 1));
            block.blockNo = i;
            transfer.blocks.push_back(block);
        }
        // The checksum is taken only after all three blocks are in place.
        transfer.checkSum = BlocksCheckSum(transfer);
        // The job holds a pointer to transfer, so transfer has to outlive it; the fixture keeps
        // both alive together.
        job = {3, NoCable, 38400, &transfer};
        write.containerFile = ReadAsContainer;
        radio.productCode.fill('A');
    }

    // The write, its trace written to text and read back, and the summary.
    TraceSummary Run(WriteThreadOutcome& outcome) {
        // The scripted radio must be started before the write begins talking to the device.
        radio.Start();
        outcome = WriteThread(job, state, host, device, clock, Normal, "/dev/ttyUSB0");
        EXPECT_TRUE(outcome.trace);
        WriteFacts facts;
        facts.port = "COM3";
        facts.baud = 38400;
        facts.blocks = 3;
        const TraceHeader header = MakeTraceHeader(facts, outcome, VerdictOf(outcome), nullptr, "",
                                                   std::chrono::system_clock::now());
        // The trace goes through its text form and is parsed back, so the summary checks what a
        // saved file shows, not the in-memory trace.
        const TraceParse parse = ParseTrace(WriteTraceText(header, *outcome.trace));
        EXPECT_TRUE(parse.ok()) << parse.error;
        return SummariseTrace(parse.header, parse.events);
    }
};

TEST_F(TracedWrite, RefusedBlockIsTenAttemptsEachWithItsReason) {
    // Blocks 0 and 2 get ACK (0x06). Block 1's attempts alternate: attempt 0 gets NAK (0x15) and
    // attempt 1 gets no reply (-1), so the summary's 1-based attempt 1 reads "NAK (15)" and
    // attempt 2 reads "no answer".
    radio.blockReply = [](std::uint16_t block, int attempt) {
        if (block != 1) return 0x06;
        return attempt % 2 == 0 ? 0x15 : -1;  // NAK, then nothing, in turn
    };
    WriteThreadOutcome outcome;
    const TraceSummary s = Run(outcome);
    EXPECT_EQ(outcome.error, ErrorKind::BlockTimeout1);
    EXPECT_TRUE(KeepsTrace(outcome));
    EXPECT_EQ(s.stage, TraceStage::Transfer);
    // The block number is zero-based and four digits wide; "2 of 3" is its 1-based place among the
    // job's blocks.
    EXPECT_EQ(s.stoppedAt, "block 0001 (2 of 3)");
    EXPECT_EQ(s.lastBlock, 1);
    // Ten refused attempts on one block end the write with BlockTimeout1.
    ASSERT_EQ(s.retryCount, 10u);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.retries[i].what, "block 0001");
        EXPECT_EQ(s.retries[i].attempt, i + 1);
        EXPECT_EQ(s.retries[i].reason, i % 2 == 0 ? "NAK (15)" : "no answer");
    }
    // The radio's silences were its unanswered frames: the 500 ms the PC waits.
    ASSERT_FALSE(s.silences.empty());
    EXPECT_EQ(s.silences[0].after, "block 0001");
    EXPECT_FALSE(s.silences[0].answered);
    // Silence lengths are in microseconds, so 500'000 is the 500 ms wait.
    EXPECT_GE(s.silences[0].length, 500'000);
    EXPECT_LT(s.silences[0].length, 700'000);  // the reads wait 200 ms each
    EXPECT_FALSE(s.hungUp);
}

// Each case scripts the radio or device differently and checks the stage, retry count, first retry
// reason, longest silence and hang-up that the summary reports.
TEST_F(TracedWrite, EachEndSaysWhereItStopped) {
    const struct {
        const char* name;
        std::function<void(test::FakeRadio&, test::FakeCommDevice&)> script;
        ErrorKind error;
        TraceStage stage;
        std::size_t retries;
        std::string firstRetry;  // its reason
        std::string longestSilence;
        bool hungUp;
    } cases[] = {
        {"written", [](test::FakeRadio&, test::FakeCommDevice&) {}, ErrorKind::None, TraceStage::Complete, 0,
         "", "opening the port", false},
        {"silent radio", [](test::FakeRadio& r, test::FakeCommDevice&) { r.sendSync = false; },
         ErrorKind::SyncTimeOut, TraceStage::Synchronising, 0, "", "opening the port", false},
        {"no product reply", [](test::FakeRadio& r, test::FakeCommDevice&) { r.replyToProduct = false; },
         ErrorKind::Communication, TraceStage::Identifying, 20, "no reply", "product request", false},
        {"bad reply checksum", [](test::FakeRadio& r, test::FakeCommDevice&) { r.badReplyChecksum = true; },
         ErrorKind::Communication, TraceStage::Identifying, 20, "bad reply (its opcode or checksum)",
         "opening the port", false},
        {"another product", [](test::FakeRadio& r, test::FakeCommDevice&) { r.productCode.fill('B'); },
         ErrorKind::Product, TraceStage::Identifying, 0, "", "opening the port", false},
        {"echo lost from block 2",
         [](test::FakeRadio& r, test::FakeCommDevice& d) {
             // The echo is turned off while block 1 is answered, so the frame of block 0002 comes
             // back short: 1 of 1030 bytes.
             r.blockReply = [&d](std::uint16_t block, int) {
                 if (block == 1) d.echo = false;
                 return 0x06;
             };
         },
         ErrorKind::BlockTimeout1, TraceStage::Transfer, 10, "echo cut short (1 of 1030 bytes)", "block 0002",
         false},
        {"cable pulled at block 1",
         [](test::FakeRadio& r, test::FakeCommDevice& d) {
             // The device vanishes while block 1 is answered; later reads fail, the summary
             // reports a hang-up, and no silence is checked.
             r.blockReply = [&d](std::uint16_t block, int) {
                 if (block == 1) d.vanished = true;
                 return 0x06;
             };
         },
         ErrorKind::BlockTimeout1, TraceStage::Transfer, 10, "the line failed (a read failed)", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is built once for the whole loop, so the radio, device and host are reset by
        // hand before each case's script runs.
        radio.Reset();
        radio.productCode.fill('A');
        radio.syncAfterMs = 50;  // before the PC looks: its first call is lost, the next one comes 100 ms on
        device.ClearLine();
        device.echo = true;
        device.vanished = false;
        host = test::RecordingWriteHost();
        c.script(radio, device);
        WriteThreadOutcome outcome;
        const TraceSummary s = Run(outcome);
        EXPECT_EQ(outcome.error, c.error);
        // Every case here opens the port, so a trace is kept exactly when the write did not
        // finish.
        EXPECT_EQ(KeepsTrace(outcome), outcome.result != WriteResult::Finished);
        EXPECT_EQ(s.stage, c.stage) << s.stoppedAt;
        EXPECT_EQ(s.retryCount, c.retries);
        if (c.retries > 0) {
            ASSERT_FALSE(s.retries.empty());
            EXPECT_EQ(s.retries[0].reason, c.firstRetry);
        }
        // An empty expectation skips the silence check, as in the pulled-cable case.
        if (!c.longestSilence.empty()) {
            ASSERT_FALSE(s.silences.empty());
            EXPECT_EQ(s.silences[0].after, c.longestSilence);
        }
        EXPECT_EQ(s.hungUp, c.hungUp);
    }
}

}  // namespace
}  // namespace tav
