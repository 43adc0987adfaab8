// tav-cli write against radio-sim over a real pseudo-terminal: the written
// flash, every numbered error a step raises, cancel and quit, the
// Manufacturing question, the all-FF product code, HEX files and noise.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "json_check.h"

namespace tav::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRadioCode = " RM310 PORTABLE ";
constexpr const char* kAccessCode = "Radio Workshop";

struct Block {
    std::vector<std::uint8_t> data;
    std::int32_t number = 0;
};

std::string Hex2(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

std::string Hex4(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

std::string CorrectText(unsigned sum) {
    return "CheckSum is correct. (" + Hex4(sum) + ")\n\nWriting Complete.";
}

const std::string kPortOpenError = "Error : 01\nComm Port Open Error";
const std::string kCommError = "Error : 02\nCommunication Error!\nRetry to write the firmware.";
const std::string kProductError = "Error : 04\nProduct Error.";
const std::string kTimeOutError = "Error : 10\nTime out error.\nRetry to write the firmware.";
const std::string kMismatchQuestion = "Product Type mismatched!\nDo you overwrite the different firmware?";

std::string BlockError(unsigned number) {
    return "Error : 05\n" + Hex2(number) + " Block Timeout Error 1.\nRetry to write the firmware.";
}

std::string WrongSumText(unsigned sum) {
    return "Error : 09\nCheckSum is wrong. (" + Hex4(sum) +
           ")\n\nWriting Error. \nRetry to write the firmware.";
}

class WriteE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        // A private copy of tav-cli: its program folder (settings, access
        // codes, log) is this test's folder, so tests running side by side
        // share nothing.
        m_cli = m_dir / "tav-cli";
        std::error_code ec;
        fs::create_hard_link(CliPath(), m_cli, ec);
        if (ec) fs::copy_file(CliPath(), m_cli, ec);
        ASSERT_FALSE(ec) << ec.message();
    }

    std::string MakeHex(int blocks, int seed) { return e2e::MakeHex(m_dir, blocks, seed); }
    std::string MakeContainer(const std::string& hex, const std::string& productCode) {
        return e2e::MakeContainer(m_dir, m_cli, hex, productCode);
    }
    Image Load(const std::string& file) { return LoadImage(m_dir, m_cli, file); }

    Image Container(int blocks, int seed = 1, const std::string& productCode = kRadioCode) {
        return Load(MakeContainer(MakeHex(blocks, seed), productCode));
    }

    CliResult Write(const Image& image, const RadioSim& sim, std::vector<std::string> extra = {},
                    const std::string& stdinText = "") {
        std::vector<std::string> args{"write", image.path, "--port", sim.device()};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunCli(m_dir, m_cli, args, stdinText);
    }

    void SetAccessCode() {
        CliResult r = RunCli(m_dir, m_cli, {"access-code", "set", "manufacturing", "--stdin"},
                             std::string(kAccessCode) + "\n");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    TempDir m_dir;
    std::string m_cli;
};

// --- success --------------------------------------------------------------

struct SuccessCase {
    const char* name;
    const char* file;  // "container", "hex", "other-product"
    std::vector<std::string> simArgs;
    std::vector<std::string> cliArgs;
};

// Cases print as their names (ctest lists the tests by these).
void PrintTo(const SuccessCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteSucceeds : public WriteE2E, public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(WriteSucceeds, FlashEqualsBlockTable) {
    const SuccessCase& c = GetParam();
    const std::string kind = c.file;
    Image image;
    if (kind == "hex")
        image = Load(MakeHex(12, 7));
    else if (kind == "other-product")
        image = Container(12, 3, " RM320 PORTABLE ");
    else
        image = Container(12, 3);
    ASSERT_GT(image.count(), 0u);

    RadioSim sim(m_dir);
    std::vector<std::string> simArgs = c.simArgs;
    for (std::string& a : simArgs)
        if (a == "{block1}") a = std::to_string(image.number(1) & 0xFFFF);
    ASSERT_TRUE(sim.Start(simArgs)) << sim.Errors();

    std::vector<std::string> cliArgs = c.cliArgs;
    const std::string log = m_dir / "write.log";
    bool wantLog = false;
    for (std::string& a : cliArgs)
        if (a == "{log}") {
            a = log;
            wantLog = true;
        }
    CliResult r = Write(image, sim, cliArgs);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(CorrectText(image.dataSum())), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Error"), std::string::npos) << r.out;
    // The radio saw write-complete and the end command, and ended by itself.
    EXPECT_EQ(sim.WaitExit(5s), 0) << sim.Events() << sim.Errors();
    EXPECT_NE(sim.Events().find("write-complete"), std::string::npos) << sim.Events();
    EXPECT_TRUE(sim.Flash() == image.table)
        << "flash has " << sim.Flash().size() / 1028 << " of " << image.count() << " blocks";
    if (wantLog) {
        // The log of this write holds the final comparison, file sum and data sum.
        const std::string sum = Hex4(image.dataSum());
        EXPECT_NE(ReadFile(log).find("COMCOMMAND:Compare Check Sum:" + sum + " " + sum), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    E2E, WriteSucceeds,
    ::testing::Values(
        SuccessCase{"Container", "container", {}, {"--debug-log", "{log}"}},
        // A HEX file carries no product code: the radio's code is taken.
        SuccessCase{"HexFileWithAnyRadio", "hex", {"--product-code", "XQ-99 UNKNOWN   "}, {}},
        SuccessCase{"AllFFProductCode", "other-product", {"--ff-product"}, {}},
        SuccessCase{"NoiseBeforeSync", "container", {"--noise", "40"}, {}},
        SuccessCase{"SyncAnswerSwallowedOnce", "container", {"--no-a0-echo", "--times", "1"}, {}},
        SuccessCase{"ReplyChecksumWrongTwice", "container", {"--bad-reply-checksum", "--times", "2"}, {}},
        SuccessCase{"BlockNakedTwice", "container", {"--nak-block", "{block1}", "--times", "2"}, {}},
        SuccessCase{"BlockUnansweredTwice", "container", {"--no-ack-block", "{block1}", "--times", "2"}, {}},
        // Each ACK comes well after the frame, within the 500 ms wait.
        SuccessCase{"SlowFlashWrite", "container", {"--flash-delay", "300"}, {}},
        // The verdict does not depend on the write-complete ACK.
        SuccessCase{"WriteCompleteUnanswered", "container", {"--no-ack-complete"}, {}},
        SuccessCase{"LineRate230400",
                    "container",
                    {"--baud", "230400", "--flash-delay", "5"},
                    {"--baud", "230400", "--cable", "lc60"}},
        SuccessCase{"LineRate38400Lc40", "container", {"--baud", "38400"}, {"--cable", "lc40"}},
        // Every byte of the echo and the answers comes on its own.
        SuccessCase{"BytePaced230400",
                    "container",
                    {"--baud", "230400", "--byte-paced", "--flash-delay", "5"},
                    {"--baud", "230400", "--cable", "lc60", "--debug-log", "{log}"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- numbered errors --------------------------------------------------------

struct ErrorCase {
    const char* name;
    std::vector<std::string> simArgs;
    int status;
    const char* message;      // "block" for the block error of block index 1
    const char* detail = "";  // a part of the line on stderr that says why; "" for none
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteFails : public WriteE2E, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(WriteFails, ShowsNumberedError) {
    const ErrorCase& c = GetParam();
    Image image = Container(6, 5);
    ASSERT_GE(image.count(), 3u);
    const unsigned block1 = image.number(1) & 0xFFFF;
    // Bytes the radio receives before block index 1: A0, the product
    // request, the frame of block index 0.
    const std::string midBlock1 = std::to_string(1 + 4 + 1030 + 500);

    RadioSim sim(m_dir);
    std::vector<std::string> simArgs = c.simArgs;
    for (std::string& a : simArgs) {
        if (a == "{block1}") a = std::to_string(block1);
        if (a == "{mid-block1}") a = midBlock1;
    }
    ASSERT_TRUE(sim.Start(simArgs)) << sim.Errors();

    CliResult r = Write(image, sim);
    const std::string message = std::string(c.message) == "block" ? BlockError(block1) : c.message;
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
    if (*c.detail != '\0') {
        EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.out.find("Writing Complete."), std::string::npos) << r.out;
    EXPECT_EQ(sim.Events().find("write-complete"), std::string::npos) << sim.Events();
}

INSTANTIATE_TEST_SUITE_P(
    E2E, WriteFails,
    ::testing::Values(
        ErrorCase{"NoProductReply", {"--no-reply"}, 2, kCommError.c_str()},
        ErrorCase{"ProductReplyChecksumAlwaysWrong", {"--bad-reply-checksum"}, 2, kCommError.c_str()},
        ErrorCase{"WrongProduct", {"--wrong-product"}, 4, kProductError.c_str(), "but the radio reported"},
        ErrorCase{"BlockNakedTenTimes", {"--nak-block", "{block1}", "--times", "10"}, 5, "block"},
        ErrorCase{"EchoCorrupted", {"--echo-corrupt-from", "{mid-block1}"}, 5, "block"},
        ErrorCase{"EchoDropped", {"--echo-drop-from", "{mid-block1}"}, 5, "block"},
        ErrorCase{"LineHungUp", {"--hangup-at-block", "{block1}"}, 5, "block"},
        ErrorCase{"EchoDroppedOnABytePacedLine",
                  {"--follow-baud", "--byte-paced", "--echo-drop-from", "{mid-block1}"},
                  5,
                  "block"},
        // The longest case: 4 runs of 8 silent waits of at least 500 ms.
        ErrorCase{"SilentRadio", {"--silent"}, 10, kTimeOutError.c_str(), "switched on in programming mode"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(WriteE2E, PortThatCannotBeOpenedIsError01) {
    Image image = Container(2, 9);
    const std::string missing = m_dir / "no-such-device";
    CliResult r = RunCli(m_dir, m_cli, {"write", image.path, "--port", missing});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(kPortOpenError), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(missing + " does not exist"), std::string::npos) << r.err;
    // Nobody is asked to switch a radio on for a port that never opened.
    EXPECT_EQ(r.out.find("Swith Radio ON"), std::string::npos) << r.out;

    // A port another program holds exclusively.
    RadioSim sim(m_dir);
    ASSERT_TRUE(sim.Start({}));
    int fd = ::open(sim.device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::ioctl(fd, TIOCEXCL);
    r = Write(image, sim);
    ::close(fd);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(kPortOpenError), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("is in use by another program (pid " + std::to_string(::getpid())),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("Swith Radio ON"), std::string::npos) << r.out;
    EXPECT_EQ(sim.CountEvents("synced"), 0);

    // Port numbers that cannot exist are bad usage, as an absent one is.
    for (const char* port : {"COM0", "COM257", "COM99"}) {
        r = RunCli(m_dir, m_cli, {"write", image.path, "--port", port}, "",
                   {"TAV_PORTS_DIR=" + (m_dir / "ports")});
        EXPECT_EQ(r.status, 64) << port << r.err;
        EXPECT_NE(r.err.find(std::string(port) + " is not present"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find(kPortOpenError), std::string::npos) << r.out;
    }
}

TEST_F(WriteE2E, WrongFileChecksumIsError09BeforeAnythingIsSent) {
    const std::string good = MakeContainer(MakeHex(5, 11), kRadioCode);
    // The same container with another CHECK SUM (header line 3).
    std::string text = ReadFile(good);
    std::size_t lineStart = 0;
    for (int line = 0, nonEmpty = 0; nonEmpty < 2; ++line) {
        std::size_t end = text.find('\n', lineStart);
        ASSERT_NE(end, std::string::npos);
        if (end > lineStart && !(end == lineStart + 1 && text[lineStart] == '\r')) ++nonEmpty;
        lineStart = end + 1;
    }
    while (text.compare(lineStart, 2, "\r\n") == 0) lineStart += 2;
    const std::size_t lineEnd = text.find_first_of("\r\n", lineStart);
    const std::string declared = text.substr(lineStart, lineEnd - lineStart);
    const unsigned wrong = (std::stoul(declared, nullptr, 16) + 1) & 0xFFFF;
    text.replace(lineStart, lineEnd - lineStart, Hex4(wrong));
    const std::string bad = m_dir / "wrong-sum.tav";
    WriteFile(bad, text);
    Image image = Load(bad);

    RadioSim sim(m_dir);
    ASSERT_TRUE(sim.Start({}));
    CliResult r = Write(image, sim);
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    EXPECT_NE(r.out.find(WrongSumText(image.dataSum())), std::string::npos) << r.out;
    // Both sums are known before the radio is touched: no prompt, nothing sent.
    EXPECT_EQ(r.out.find("Swith Radio ON"), std::string::npos) << r.out;
    sim.Stop();
    EXPECT_EQ(sim.CountEvents("synced"), 0) << sim.Events();
    EXPECT_EQ(sim.Events().find("block"), std::string::npos) << sim.Events();
}

// Any text saved under the container's extension reads as a file with a
// product name and no block: a format error before any notice or prompt.
TEST_F(WriteE2E, FileWithoutBlocksIsAFormatErrorBeforeTheRadio) {
    const std::string notes = m_dir / "notes.tav";
    WriteFile(notes, "hello");
    RadioSim sim(m_dir);
    ASSERT_TRUE(sim.Start({}));
    const CliResult r = RunCli(m_dir, m_cli, {"write", notes, "--port", sim.device()});
    EXPECT_EQ(r.status, 65) << r.out << r.err;
    EXPECT_EQ(r.out, "It found a mistake by the internal format of the file. \n") << r.out;
    sim.Stop();
    EXPECT_EQ(sim.CountEvents("synced"), 0) << sim.Events();
}

// --- cancel and quit ----------------------------------------------------------

// Ctrl-C, SIGTERM and SIGHUP all stop a write the same way.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr const char* kNotCompleteLine = "the radio does not hold a complete firmware";

TEST_F(WriteE2E, StopSignalWhileSynchronisingCancelsWithoutErrorBox) {
    Image image = Container(2, 13);
    for (int sig : kStopSignals) {
        SCOPED_TRACE(strsignal(sig));
        RadioSim sim(m_dir, "sim" + std::to_string(sig));
        ASSERT_TRUE(sim.Start({"--silent"}));
        Child cli;
        ASSERT_TRUE(cli.Start({m_cli, "write", image.path, "--port", sim.device()}, m_dir / "cli.out",
                              m_dir / "cli.err"));
        std::this_thread::sleep_for(1200ms);  // port open, waiting for the sync byte
        ASSERT_FALSE(cli.Ended()) << ReadFile(m_dir / "cli.out");
        const auto start = std::chrono::steady_clock::now();
        cli.Signal(sig);
        EXPECT_EQ(cli.Wait(10s), 130);
        // Honoured at the next synchronisation attempt (about a second at most;
        // the margin is for a loaded machine).
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3000ms);
        const std::string out = ReadFile(m_dir / "cli.out");
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        // The port opened, so the radio was asked for.
        EXPECT_EQ(out, "Swith Radio ON, then start downloading\n");
        // Nothing was sent: no word of a broken firmware.
        EXPECT_EQ(ReadFile(m_dir / "cli.err").find(kNotCompleteLine), std::string::npos);
    }
}

TEST_F(WriteE2E, StopSignalDuringTransferSendsEndCommandAndSaysSo) {
    Image image = Container(40, 17);
    for (int sig : kStopSignals) {
        SCOPED_TRACE(strsignal(sig));
        RadioSim sim(m_dir, "sim" + std::to_string(sig));
        ASSERT_TRUE(sim.Start({"--flash-delay", "30"}));
        Child cli;
        ASSERT_TRUE(cli.Start({m_cli, "write", image.path, "--port", sim.device()}, m_dir / "cli.out",
                              m_dir / "cli.err"));
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (sim.CountEvents(" ack") < 5 && !cli.Ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        ASSERT_FALSE(cli.Ended()) << ReadFile(m_dir / "cli.out") << ReadFile(m_dir / "cli.err");
        ASSERT_GE(sim.CountEvents(" ack"), 5) << sim.Events();
        cli.Signal(sig);
        EXPECT_EQ(cli.Wait(20s), 130) << ReadFile(m_dir / "cli.out") << ReadFile(m_dir / "cli.err");
        const std::string out = ReadFile(m_dir / "cli.out");
        EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        EXPECT_EQ(out.find("Writing Complete."), std::string::npos) << out;
        // One line on stderr says the radio holds no complete firmware.
        const std::string err = ReadFile(m_dir / "cli.err");
        std::size_t lines = 0;
        std::istringstream errLines(err);
        for (std::string line; std::getline(errLines, line);)
            lines += line.find(kNotCompleteLine) != std::string::npos;
        EXPECT_EQ(lines, 1u) << err;
        // The radio got the end command (and so ended by itself), without write-complete.
        EXPECT_EQ(sim.WaitExit(5s), 0) << sim.Events();
        EXPECT_EQ(sim.Events().find("write-complete"), std::string::npos);
        EXPECT_LT(sim.Flash().size(), image.table.size());
    }
}

// --- the write log ------------------------------------------------------------

const std::vector<std::string> kLogHeader = {
    "start",    "end",    "seconds", "host",         "port",         "device",       "cable",
    "baud",     "file",   "sha256",  "product_name", "firm_version", "product_code", "blocks",
    "checksum", "result", "error",   "unit",         "signature",    "key_id",       "trace"};

// One row per write, appended: what was written, into which radio, and how it ended.
TEST_F(WriteE2E, WriteLogHasOneRowPerWriteWithItsVerdict) {
    Image image = Container(3, 21);
    const std::string log = m_dir / "writes.csv";
    RadioSim good(m_dir, "good");
    ASSERT_TRUE(good.Start({}));
    CliResult r = Write(image, good, {"--log", log});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    RadioSim refusing(m_dir, "refusing");
    ASSERT_TRUE(refusing.Start({"--nak-block", "1"}));
    // The file named relative to the folder tav-cli runs in: the log holds its absolute path.
    const std::string relative = fs::relative(image.path, fs::current_path()).string();
    ASSERT_NE(relative, image.path);
    r = RunCli(
        m_dir, m_cli,
        {"write", relative, "--port", refusing.device(), "--log", log, "--baud", "38400", "--cable", "lc60"});
    ASSERT_EQ(r.status, 5) << r.out << r.err;

    const auto rows = ParseCsv(ReadFile(log));
    ASSERT_EQ(rows.size(), 3u) << ReadFile(log);
    EXPECT_EQ(rows[0], kLogHeader);
    std::map<std::string, std::string> ok, failed;
    for (std::size_t i = 0; i < kLogHeader.size(); ++i) {
        ok[kLogHeader[i]] = rows[1].at(i);
        failed[kLogHeader[i]] = rows[2].at(i);
    }
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    EXPECT_TRUE(std::regex_match(ok["start"], iso)) << ok["start"];
    EXPECT_TRUE(std::regex_match(ok["end"], iso)) << ok["end"];
    EXPECT_TRUE(std::regex_match(ok["seconds"], std::regex(R"(\d+\.\d)"))) << ok["seconds"];
    EXPECT_EQ(ok["host"], host);
    EXPECT_EQ(ok["port"], good.device());
    EXPECT_EQ(ok["device"], good.device());
    EXPECT_EQ(ok["cable"], "lc20");
    EXPECT_EQ(ok["baud"], "38400");
    EXPECT_EQ(ok["file"], image.path);
    EXPECT_EQ(ok["sha256"], Sha256Sum(m_dir, image.path));
    EXPECT_EQ(ok["product_code"], "20524d33313020504f525441424c4520");  // " RM310 PORTABLE "
    EXPECT_EQ(ok["blocks"], "3");
    EXPECT_EQ(ok["checksum"], Hex4(image.dataSum()));
    EXPECT_EQ(ok["result"], "Writing Complete.");
    EXPECT_EQ(ok["error"], "0");

    EXPECT_EQ(failed["cable"], "lc60");
    EXPECT_EQ(failed["product_code"], ok["product_code"]);
    EXPECT_EQ(failed["file"], image.path);
    // The window's text, its lines joined: every row of the log is one line.
    EXPECT_EQ(failed["result"], "Error : 05 / 01 Block Timeout Error 1. / Retry to write the firmware.");
    EXPECT_EQ(failed["error"], "5");
    const std::string logText = ReadFile(log);
    EXPECT_EQ(std::count(logText.begin(), logText.end(), '\n'), 3) << logText;
    // The window's text itself is unchanged.
    EXPECT_NE(r.out.find(BlockError(1)), std::string::npos) << r.out;
}

// --- for scripts ---------------------------------------------------------------

// --json: one object and nothing else on stdout, whatever the end; --quiet:
// the verdict alone.
TEST_F(WriteE2E, JsonAndQuietGiveScriptsTheVerdictAlone) {
    Image image = Container(3, 22);
    const std::string sha = Sha256Sum(m_dir, image.path);
    struct Case {
        const char* name;
        std::vector<std::string> simArgs;
        int status;
        std::string result;
        std::string productCode;
    };
    const Case cases[] = {
        {"written", {}, 0, "Writing Complete.", "20524d33313020504f525441424c4520"},
        {"other product", {"--wrong-product"}, 4, kProductError, "20524d39393920504f525441424c4520"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RadioSim sim(m_dir, std::string("json-") + std::to_string(c.status));
        ASSERT_TRUE(sim.Start(c.simArgs));
        const CliResult r = Write(image, sim, {"--json"});
        EXPECT_EQ(r.status, c.status) << r.err;
        const auto object = JsonReader::Parse(r.out);
        ASSERT_TRUE(object && object->kind == Json::Object) << r.out;
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        const Json& o = *object;
        EXPECT_EQ(o["port"].text, sim.device());
        EXPECT_EQ(o["device"].text, sim.device());
        EXPECT_EQ(o["file"].text, image.path);
        EXPECT_EQ(o["sha256"].text, sha);
        EXPECT_EQ(o["productCode"].text, c.productCode);
        EXPECT_EQ(o["blocks"].number, 3);
        EXPECT_EQ(o["checkSum"].number, image.dataSum());
        EXPECT_EQ(o["checkSumHex"].text, Hex4(image.dataSum()));
        EXPECT_EQ(o["result"].text, c.result);
        EXPECT_EQ(o["error"].number, c.status);
        EXPECT_EQ(o["exitStatus"].number, c.status);
        EXPECT_EQ(o["seconds"].kind, Json::Number);
        // Without --records no record is made, and the object says so.
        EXPECT_EQ(o["record"]["id"].kind, Json::Null) << r.out;
        EXPECT_EQ(o["record"]["stored"].text, "none") << r.out;
        // What a person would have read went to stderr.
        EXPECT_NE(r.err.find("Swith Radio ON, then start downloading"), std::string::npos) << r.err;
        sim.Stop();

        RadioSim again(m_dir, std::string("quiet-") + std::to_string(c.status));
        ASSERT_TRUE(again.Start(c.simArgs));
        const CliResult q = Write(image, again, {"--quiet"});
        EXPECT_EQ(q.status, c.status) << q.err;
        EXPECT_EQ(q.out, c.result + "\n");
        EXPECT_EQ(q.err.find("progress"), std::string::npos) << q.err;
    }
    // A write that never starts is still one object, with its reason.
    const CliResult missing =
        RunCli(m_dir, m_cli, {"write", m_dir / "none.tav", "--port", "/dev/null", "--json"});
    EXPECT_EQ(missing.status, 66) << missing.err;
    const auto object = JsonReader::Parse(missing.out);
    ASSERT_TRUE(object) << missing.out;
    EXPECT_EQ((*object)["exitStatus"].number, 66);
    EXPECT_EQ((*object)["error"].kind, Json::Null);
}

// A write whose record could be kept nowhere is refused before the radio is
// touched, as an unusable write log is; so is a unit the records cannot hold.
TEST_F(WriteE2E, RecordsThatCannotBeKeptAreRefusedBeforeTheRadio) {
    Image image = Container(2, 23);
    const std::string fifo = m_dir / "outbox.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WriteFile(m_dir / "plain", "x");
    ASSERT_TRUE(fs::create_directory(m_dir / "folder"));
    struct Case {
        const char* what;
        std::string outbox;
        std::vector<std::string> extra;
        std::string said;
    };
    const Case cases[] = {
        {"outbox is a FIFO", fifo, {}, "The records' outbox cannot be written"},
        {"outbox in a plain file", m_dir / "plain/outbox.txt", {}, "The records' outbox cannot be written"},
        {"outbox is a folder", m_dir / "folder", {}, "The records' outbox cannot be written"},
        {"unit too long",
         m_dir / "outbox.txt",
         {"--unit", std::string(256, 'U')},
         "The unit is 256 characters long; the records hold at most 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RadioSim sim(m_dir, std::string("kept-") + std::to_string(&c - cases));
        ASSERT_TRUE(sim.Start({}));
        std::vector<std::string> args{
            "write", image.path, "--port", sim.device(), "--records", "Driver=No Such Driver", "--json"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliResult r = RunCli(m_dir, m_cli, args, "", {"TAV_OUTBOX=" + c.outbox}, 20s);
        EXPECT_EQ(r.status, 64) << r.out << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("othing was written to the radio"), std::string::npos) << r.err;
        EXPECT_TRUE(JsonReader::Parse(r.out)) << r.out;
        EXPECT_EQ(sim.CountEvents("synced"), 0) << sim.Events();
    }
    // 255 characters, some of them two bytes long, fit.
    RadioSim sim(m_dir, "kept-fits");
    ASSERT_TRUE(sim.Start({}));
    std::string unit(250, 'U');
    for (int i = 0; i < 5; ++i) unit += "\u00e9";
    const CliResult r = RunCli(
        m_dir, m_cli,
        {"write", image.path, "--port", sim.device(), "--records", "Driver=No Such Driver", "--unit", unit},
        "", {"TAV_OUTBOX=" + (m_dir / "outbox.txt")}, 30s);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("waits in the outbox"), std::string::npos) << r.err;
}

// --- the Manufacturing question ---------------------------------------------

TEST_F(WriteE2E, ManufacturingQuestionAnsweredOkWrites) {
    SetAccessCode();
    Image image = Container(4, 19);
    RadioSim sim(m_dir);
    ASSERT_TRUE(sim.Start({"--wrong-product"}));
    CliResult r = Write(image, sim, {"--mode", "manufacturing", "--access-code-stdin", "--yes"},
                        std::string(kAccessCode) + "\n");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(kMismatchQuestion), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(CorrectText(image.dataSum())), std::string::npos) << r.out;
    EXPECT_EQ(sim.WaitExit(5s), 0);
    EXPECT_TRUE(sim.Flash() == image.table);
    // The access code is nowhere in what the program printed.
    EXPECT_EQ((r.out + r.err).find(kAccessCode), std::string::npos);
}

TEST_F(WriteE2E, ManufacturingQuestionWithoutTerminalIsCancel) {
    SetAccessCode();
    Image image = Container(4, 19);
    RadioSim sim(m_dir);
    ASSERT_TRUE(sim.Start({"--wrong-product"}));
    CliResult r = Write(image, sim, {"--mode", "manufacturing", "--access-code-stdin"},
                        std::string(kAccessCode) + "\n");
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_NE(r.out.find(kMismatchQuestion), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(kProductError), std::string::npos) << r.out;
    EXPECT_EQ(sim.CountEvents("block"), 0) << sim.Events();
}

TEST_F(WriteE2E, ManufacturingWithWrongAccessCodeIsRefused) {
    SetAccessCode();
    Image image = Container(2, 19);
    RadioSim sim(m_dir);
    ASSERT_TRUE(sim.Start({"--wrong-product"}));
    CliResult r =
        Write(image, sim, {"--mode", "manufacturing", "--access-code-stdin", "--yes"}, "Radio workshop\n");
    EXPECT_NE(r.status, 0) << r.out << r.err;
    EXPECT_EQ(sim.CountEvents("product-request"), 0) << sim.Events();
}

// A code file that exists but cannot be read (another user's, or no file at
// all: a folder here, which even root cannot read as a file) is not a mode
// without a code: the refusal says the file cannot be read, and why.
TEST_F(WriteE2E, UnreadableAccessCodeFileIsNamedWithTheReason) {
    fs::create_directory(m_dir / "TAV.access");
    Image image = Container(2, 19);
    RadioSim sim(m_dir);
    ASSERT_TRUE(sim.Start({}));
    CliResult r = Write(image, sim, {"--mode", "manufacturing", "--access-code-stdin", "--yes"},
                        std::string(kAccessCode) + "\n");
    EXPECT_EQ(r.status, 64) << r.out << r.err;
    EXPECT_EQ(r.err.find("no access code is set"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("TAV.access cannot be read (Is a directory)"), std::string::npos) << r.err;
    EXPECT_EQ(sim.CountEvents("product-request"), 0) << sim.Events();
}

}  // namespace
}  // namespace tav::e2e
