// The flight recorder end to end: a failed write against radio-sim leaves a
// trace in --trace-dir, `trace show` tells where and why it stopped, and
// radio-sim --replay of that trace makes the same write end the same way.
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "json_check.h"

namespace tav::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRadioCode = " RM310 PORTABLE ";

class TraceE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        // A private copy of tav-cli: its program folder is this test's.
        m_cli = m_dir / "tav-cli";
        std::error_code ec;
        fs::create_hard_link(CliPath(), m_cli, ec);
        if (ec) fs::copy_file(CliPath(), m_cli, ec);
        ASSERT_FALSE(ec) << ec.message();
    }

    Image Container(int blocks, int seed) {
        return LoadImage(m_dir, m_cli, MakeContainer(m_dir, m_cli, MakeHex(m_dir, blocks, seed), kRadioCode));
    }

    // write --json --trace-dir DIR; the object it printed.
    Json Write(const Image& image, const RadioSim& sim, const std::string& traceDir, CliResult& r) {
        r = RunCli(m_dir, m_cli,
                   {"write", image.path, "--port", sim.device(), "--json", "--trace-dir", traceDir});
        const auto object = JsonReader::Parse(r.out);
        EXPECT_TRUE(object && object->kind == Json::Object) << r.out << r.err;
        return object ? *object : Json{};
    }

    std::vector<std::string> TracesIn(const std::string& folder) {
        std::vector<std::string> found;
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            found.push_back(it->path().string());
        return found;
    }

    TempDir m_dir;
    std::string m_cli;
};

struct FailureCase {
    const char* name;
    int blocks;                        // of the image
    int failAt;                        // the place of the block the radio fails, from 0
    std::vector<std::string> simArgs;  // {block}: that block's number
    int status;
    const char* result;     // the start of the verdict
    const char* stoppedAt;  // what trace show says of where it stopped; {block} as four hex digits
    int replayExit;         // radio-sim's status after the replay
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FailedWrite : public TraceE2E, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedWrite, LeavesATraceThatShowsAndReplaysTheSameEnd) {
    const FailureCase& c = GetParam();
    const Image image = Container(c.blocks, 31);
    const unsigned block = unsigned(image.number(std::size_t(c.failAt))) & 0xFFFF;
    std::vector<std::string> simArgs = c.simArgs;
    for (std::string& a : simArgs)
        if (a == "{block}") a = std::to_string(block);
    std::string stoppedAt = c.stoppedAt;
    if (const auto at = stoppedAt.find("{block}"); at != std::string::npos) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", block);
        stoppedAt.replace(at, 7, hex);
    }

    // The failed write, and where its trace went.
    RadioSim sim(m_dir, "sim");
    ASSERT_TRUE(sim.Start(simArgs)) << sim.Errors();
    const std::string traces = m_dir / "traces";
    CliResult r;
    const Json first = Write(image, sim, traces, r);
    ASSERT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(first["result"].text.rfind(c.result, 0), 0u) << first["result"].text;
    ASSERT_EQ(first["trace"].kind, Json::String) << r.out;
    const std::string trace = first["trace"].text;
    EXPECT_TRUE(fs::path(trace).is_absolute()) << trace;
    EXPECT_EQ(TracesIn(traces), std::vector<std::string>{trace});
    EXPECT_TRUE(
        std::regex_match(fs::path(trace).filename().string(), std::regex(R"(\d{8}-\d{6}-.+\.trace\.txt)")))
        << trace;
    EXPECT_NE(r.err.find("The line's trace of this write: " + trace + "\n"), std::string::npos) << r.err;
    sim.Stop();

    // What a technician reads.
    CliResult shown = RunCli(m_dir, m_cli, {"trace", "show", trace});
    ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
    // The verdict on one line, as the write log has it.
    const std::string oneLine = std::regex_replace(first["result"].text, std::regex("\n"), " / ");
    EXPECT_NE(shown.out.find("Result:         " + oneLine + "\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Error:          " + std::to_string(c.status) + "\n"), std::string::npos)
        << shown.out;
    EXPECT_NE(shown.out.find("Stopped at:     " + stoppedAt), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Port:           " + sim.device() + "\n"), std::string::npos) << shown.out;
    shown = RunCli(m_dir, m_cli, {"trace", "show", trace, "--json"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    const auto summary = JsonReader::Parse(shown.out);
    ASSERT_TRUE(summary) << shown.out;
    EXPECT_EQ((*summary)["error"].number, c.status);
    EXPECT_EQ((*summary)["file"].text, image.path);
    EXPECT_EQ((*summary)["blocks"].number, c.blocks);
    const bool leftOut = (*summary)["leftOut"].number > 0;
    EXPECT_EQ(leftOut, c.blocks > 30) << shown.out;  // a long write keeps its first and last blocks

    // The recorded radio on a desk: the same write ends the same way.
    RadioSim replay(m_dir, "replay");
    ASSERT_TRUE(replay.Start({"--replay", trace})) << replay.Errors();
    const Json again = Write(image, replay, m_dir / "traces-again", r);
    EXPECT_EQ(r.status, c.status) << r.out << r.err << replay.Events() << replay.Errors();
    EXPECT_EQ(again["result"].text, first["result"].text);
    EXPECT_EQ(replay.WaitExit(10s), c.replayExit) << replay.Events() << replay.Errors();
    EXPECT_EQ(replay.Errors().find("the PC sent"), std::string::npos) << replay.Errors();
    EXPECT_EQ(replay.Events().find("replay-resumed") != std::string::npos, leftOut) << replay.Events();
}

INSTANTIATE_TEST_SUITE_P(
    E2E, FailedWrite,
    ::testing::Values(
        FailureCase{
            "RefusedBlock", 4, 1, {"--nak-block", "{block}"}, 5, "Error : 05", "block {block} (2 of 4)", 0},
        // The trace keeps the first blocks and the last ones: across those
        // left out the replay answers as a good radio.
        FailureCase{"RefusedBlockAfterMany",
                    60,
                    57,
                    {"--nak-block", "{block}"},
                    5,
                    "Error : 05",
                    "block {block} of 60 blocks",
                    0},
        FailureCase{"AnotherProduct", 4, 1, {"--wrong-product"}, 4, "Error : 04", "identification", 0},
        FailureCase{
            "HungUp", 4, 1, {"--hangup-at-block", "{block}"}, 5, "Error : 05", "block {block} (2 of 4)", 4},
        // The longest case: the PC waits 16 s for the radio's call, twice.
        FailureCase{"SilentRadio", 4, 1, {"--silent"}, 10, "Error : 10", "waiting for the radio's call", 0}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(TraceE2E, GoodWriteLeavesNoTrace) {
    const Image image = Container(3, 32);
    RadioSim sim(m_dir);
    ASSERT_TRUE(sim.Start({}));
    CliResult r;
    const Json o = Write(image, sim, m_dir / "traces", r);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(o["trace"].kind, Json::Null) << r.out;
    EXPECT_TRUE(TracesIn(m_dir / "traces").empty());
    EXPECT_EQ(r.err.find("trace"), std::string::npos) << r.err;
}

// Without --trace-dir a failed write's trace goes to traces/ beside the
// outbox (this program's folder here), and the write log's row, the JSON of
// write and of station name the same file.
TEST_F(TraceE2E, WithoutAFolderTheTraceGoesBesideTheOutboxAndEveryRecordNamesIt) {
    const Image image = Container(3, 35);
    const std::string log = m_dir / "writes.csv";
    RadioSim sim(m_dir, "refusing");
    ASSERT_TRUE(sim.Start({"--nak-block", std::to_string(image.number(1))}));
    CliResult r = RunCli(m_dir, m_cli, {"write", image.path, "--port", sim.device(), "--json", "--log", log});
    EXPECT_EQ(r.status, 5) << r.err;
    auto o = JsonReader::Parse(r.out);
    ASSERT_TRUE(o) << r.out;
    const std::string written = (*o)["trace"].text;
    EXPECT_EQ(fs::path(written).parent_path(), fs::path(m_dir / "traces")) << r.out;
    EXPECT_TRUE(fs::is_regular_file(written)) << written;
    const auto rows = ParseCsv(ReadFile(log));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].back(), "trace");
    EXPECT_EQ(rows[1].back(), written);
    sim.Stop();

    RadioSim other(m_dir, "other");
    ASSERT_TRUE(other.Start({"--wrong-product"}));
    r = RunCli(m_dir, m_cli,
               {"station", image.path, "--port", other.device(), "--rounds", "1", "--json", "--log", log});
    EXPECT_EQ(r.status, 1) << r.err;
    o = JsonReader::Parse(r.out.substr(0, r.out.find('\n')));
    ASSERT_TRUE(o) << r.out;
    EXPECT_EQ((*o)["error"].number, 4);
    const std::string station = (*o)["trace"].text;
    EXPECT_EQ(fs::path(station).parent_path(), fs::path(m_dir / "traces")) << r.out;
    EXPECT_NE(station, written);
    const CliResult shown = RunCli(m_dir, m_cli, {"trace", "show", station});
    EXPECT_NE(shown.out.find("Error:          4\n"), std::string::npos) << shown.out;
    EXPECT_EQ(ParseCsv(ReadFile(log)).back().back(), station);
}

TEST_F(TraceE2E, TraceThatCannotBeSavedIsSaidAndChangesNothingElse) {
    const Image image = Container(3, 34);
    WriteFile(m_dir / "in-the-way", "a file where the folder should be");
    RadioSim sim(m_dir);
    ASSERT_TRUE(sim.Start({"--wrong-product"}));
    CliResult r;
    const Json o = Write(image, sim, m_dir / "in-the-way", r);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_EQ(o["error"].number, 4);
    EXPECT_EQ(o["trace"].kind, Json::Null) << r.out;
    EXPECT_NE(r.err.find("The line's trace of this write was not saved: the folder "), std::string::npos)
        << r.err;
}

// As a person runs it (no --json): the trace's path on stderr, and the
// trace names the file's SHA-256 all the same.
TEST_F(TraceE2E, CancelDuringTheTransferLeavesATrace) {
    const Image image = Container(40, 33);
    RadioSim sim(m_dir);
    ASSERT_TRUE(sim.Start({"--flash-delay", "30"}));
    Child cli;
    ASSERT_TRUE(
        cli.Start({m_cli, "write", image.path, "--port", sim.device(), "--trace-dir", m_dir / "traces"},
                  m_dir / "cli.out", m_dir / "cli.err"));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (sim.CountEvents(" ack") < 5 && !cli.Ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    ASSERT_GE(sim.CountEvents(" ack"), 5) << sim.Events();
    cli.Signal(SIGINT);
    ASSERT_EQ(cli.Wait(20s), 130) << ReadFile(m_dir / "cli.err");
    std::smatch said;
    const std::string err = ReadFile(m_dir / "cli.err");
    ASSERT_TRUE(std::regex_search(err, said, std::regex("The line's trace of this write: (.*)\n"))) << err;
    const std::vector<std::string> saved = TracesIn(m_dir / "traces");
    EXPECT_EQ(saved, std::vector<std::string>{said[1].str()});
    const CliResult shown = RunCli(m_dir, m_cli, {"trace", "show", said[1].str()});
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("Result:         Cancelled\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("stopped by a cancel or quit"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("SHA-256:        " + Sha256Sum(m_dir, image.path) + "\n"), std::string::npos)
        << shown.out;
}

TEST_F(TraceE2E, WhatIsNoTraceIsRefusedClearly) {
    WriteFile(m_dir / "junk.trace.txt", "MZ\x90\n");
    WriteFile(m_dir / "cut.trace.txt", "# tav-trace: 1\n+0.000000 open COM7\n+0.000100 tx 5");
    for (const std::string name : {"junk.trace.txt", "cut.trace.txt"}) {
        SCOPED_TRACE(name);
        const CliResult shown = RunCli(m_dir, m_cli, {"trace", "show", m_dir / name});
        EXPECT_EQ(shown.status, 65) << shown.out;
        EXPECT_TRUE(shown.out.empty()) << shown.out;
        EXPECT_NE(shown.err.find("Not a trace: "), std::string::npos) << shown.err;
        EXPECT_NE(shown.err.find(name == "junk.trace.txt" ? "line 1: not a trace" : "line 3: cut short"),
                  std::string::npos)
            << shown.err;
        RadioSim replay(m_dir, "replay-" + name);
        EXPECT_FALSE(replay.Start({"--replay", m_dir / name}));
        EXPECT_EQ(replay.WaitExit(5s), 5);
        EXPECT_NE(replay.Errors().find("is not a trace: line"), std::string::npos) << replay.Errors();
    }
    // A trace, but of a port that never opened: no radio to play.
    WriteFile(m_dir / "closed.trace.txt", "# tav-trace: 1\n+0.000000 open-failed COM7: no such device\n");
    RadioSim closed(m_dir, "replay-closed");
    EXPECT_FALSE(closed.Start({"--replay", m_dir / "closed.trace.txt"}));
    EXPECT_EQ(closed.WaitExit(5s), 5);
    EXPECT_NE(closed.Errors().find("no opening of the line"), std::string::npos) << closed.Errors();

    const CliResult missing = RunCli(m_dir, m_cli, {"trace", "show", m_dir / "missing.trace.txt"});
    EXPECT_EQ(missing.status, 66);
    EXPECT_NE(missing.err.find("Cannot open the trace"), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace tav::e2e
