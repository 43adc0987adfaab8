// tav-cli station against several simulated radios at once, each a bench
// cable registered as a COM port: radio after radio written on every port,
// each write in the write log; a failing radio stays on its port; Ctrl-C
// ends every transfer with the end command and logs nothing as written.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "json_check.h"

namespace tav::e2e {
namespace {

constexpr const char* kRadioCode = " RM310 PORTABLE ";
constexpr const char* kRadioCodeHex = "20524d33313020504f525441424c4520";

std::string Hex4(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

class StationE2E : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(m_dir.path().empty()); }

    // Radios on COM2, COM3, ... with the given extra arguments each.
    void StartRadios(const std::vector<std::vector<std::string>>& extras) {
        for (std::size_t i = 0; i < extras.size(); ++i) {
            const int number = int(i) + 2;
            auto sim = std::make_unique<RadioSim>(m_dir, "com" + std::to_string(number));
            std::vector<std::string> args{"--register", std::to_string(number), "--cable", "lc20"};
            args.insert(args.end(), extras[i].begin(), extras[i].end());
            ASSERT_TRUE(sim->Start(args, m_env)) << sim->Errors();
            m_sims.push_back(std::move(sim));
        }
    }

    std::vector<std::string> StationArgs(const std::string& file, std::vector<std::string> extra) const {
        std::vector<std::string> args{"station", file};
        for (std::size_t i = 0; i < m_sims.size(); ++i) {
            args.push_back("--port");
            args.push_back("COM" + std::to_string(i + 2));
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    // The write log's rows as name -> value, header checked.
    std::vector<std::map<std::string, std::string>> LogRows() const {
        const auto records = ParseCsv(ReadFile(m_log));
        std::vector<std::map<std::string, std::string>> rows;
        if (records.empty()) return rows;
        const std::vector<std::string> header = {
            "start",    "end",    "seconds", "host",         "port",         "device",       "cable",
            "baud",     "file",   "sha256",  "product_name", "firm_version", "product_code", "blocks",
            "checksum", "result", "error",   "unit",         "signature",    "key_id",       "trace"};
        EXPECT_EQ(records[0], header);
        for (std::size_t r = 1; r < records.size(); ++r) {
            std::map<std::string, std::string> row;
            for (std::size_t c = 0; c < header.size() && c < records[r].size(); ++c)
                row[header[c]] = records[r][c];
            EXPECT_EQ(records[r].size(), header.size());
            rows.push_back(row);
        }
        return rows;
    }

    TempDir m_dir;
    std::vector<std::string> m_env{"TAV_PORTS_DIR=" + (m_dir / "ports")};
    std::vector<std::unique_ptr<RadioSim>> m_sims;
    std::string m_log = m_dir / "writes.csv";
};

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(StationE2E, FourRadiosTwoRoundsEachAreWrittenAndLogged) {
    const Image image =
        LoadImage(m_dir, CliPath(), MakeContainer(m_dir, CliPath(), MakeHex(m_dir, 12, 31), kRadioCode));
    const std::vector<std::string> radio{"--sessions", "2", "--off-gap", "300"};
    StartRadios({radio, radio, radio, radio});
    CliResult r =
        RunCli(m_dir, CliPath(), StationArgs(image.path, {"--rounds", "2", "--log", m_log}), "", m_env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::string sha = Sha256Sum(m_dir, image.path);
    const auto rows = LogRows();
    ASSERT_EQ(rows.size(), 8u) << ReadFile(m_log);
    std::map<std::string, int> perPort;
    for (const auto& row : rows) {
        ++perPort[row.at("port")];
        EXPECT_EQ(row.at("result"), "Writing Complete.");
        EXPECT_EQ(row.at("error"), "0");
        EXPECT_EQ(row.at("sha256"), sha);
        EXPECT_EQ(row.at("file"), image.path);
        EXPECT_EQ(row.at("product_code"), kRadioCodeHex);
        EXPECT_EQ(row.at("blocks"), "12");
        EXPECT_EQ(row.at("checksum"), Hex4(image.dataSum()));
        EXPECT_EQ(row.at("cable"), "lc20");
        EXPECT_EQ(row.at("baud"), "38400");
    }
    EXPECT_EQ(perPort, (std::map<std::string, int>{{"COM2", 2}, {"COM3", 2}, {"COM4", 2}, {"COM5", 2}}));

    for (std::size_t i = 0; i < m_sims.size(); ++i) {
        RadioSim& sim = *m_sims[i];
        const std::string label = "COM" + std::to_string(i + 2);
        SCOPED_TRACE(label);
        EXPECT_EQ(sim.WaitExit(10s), 0) << sim.Events();
        // Each radio of the two that came to this cable holds the whole image.
        EXPECT_TRUE(ReadBytes(m_dir / ("com" + std::to_string(i + 2) + ".flash.1")) == image.table);
        EXPECT_TRUE(ReadBytes(m_dir / ("com" + std::to_string(i + 2) + ".flash.2")) == image.table);
        EXPECT_EQ(Count(r.out, label + ": Writing Complete."), 2u) << r.out;
        EXPECT_NE(r.out.find(label + ": 2 written, 0 failed"), std::string::npos) << r.out;
        // The device each row names is the one behind the port.
        for (const auto& row : rows) {
            if (row.at("port") == label) {
                EXPECT_EQ(row.at("device"), sim.device());
            }
        }
    }
}

TEST_F(StationE2E, RadioThatRefusesABlockFailsAloneWithItsErrorRows) {
    const Image image =
        LoadImage(m_dir, CliPath(), MakeContainer(m_dir, CliPath(), MakeHex(m_dir, 8, 32), kRadioCode));
    const std::vector<std::string> radio{"--sessions", "2", "--off-gap", "300"};
    std::vector<std::string> refusing = radio;
    for (const char* a : {"--nak-block", "3", "--idle-off", "800"}) refusing.push_back(a);
    StartRadios({radio, refusing, radio, radio});
    CliResult r =
        RunCli(m_dir, CliPath(), StationArgs(image.path, {"--rounds", "2", "--log", m_log}), "", m_env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;

    const auto rows = LogRows();
    ASSERT_EQ(rows.size(), 8u) << ReadFile(m_log);
    const std::string blockError = "Error : 05 / 03 Block Timeout Error 1. / Retry to write the firmware.";
    for (const auto& row : rows) {
        if (row.at("port") == "COM3") {
            EXPECT_EQ(row.at("result"), blockError);
            EXPECT_EQ(row.at("error"), "5");
        } else {
            EXPECT_EQ(row.at("result"), "Writing Complete.") << row.at("port");
            EXPECT_EQ(row.at("error"), "0");
        }
    }
    EXPECT_EQ(Count(r.out, "COM3: Error : 05"), 2u) << r.out;
    EXPECT_NE(r.out.find("COM3: 0 written, 2 failed"), std::string::npos) << r.out;
    for (int port : {2, 4, 5}) {
        const std::string name = "com" + std::to_string(port);
        EXPECT_NE(r.out.find("COM" + std::to_string(port) + ": 2 written, 0 failed"), std::string::npos)
            << r.out;
        EXPECT_TRUE(ReadBytes(m_dir / (name + ".flash.2")) == image.table) << name;
    }
}

// For scripts: --json gives one JSON line per write and nothing else on
// stdout; without a terminal every port says its progress line by line.
TEST_F(StationE2E, ThreeRadiosOneFailingAsJsonLinesThenAsProgressLines) {
    const Image image =
        LoadImage(m_dir, CliPath(), MakeContainer(m_dir, CliPath(), MakeHex(m_dir, 5, 34), kRadioCode));
    const std::vector<std::string> radio{"--sessions", "2", "--off-gap", "300"};
    std::vector<std::string> other = radio;
    for (const char* a : {"--wrong-product", "--idle-off", "800"}) other.push_back(a);
    StartRadios({radio, other, radio});

    CliResult r = RunCli(m_dir, CliPath(), StationArgs(image.path, {"--rounds", "1", "--json"}), "", m_env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    std::string bad;
    const std::vector<Json> writes = JsonLines(r.out, &bad);
    ASSERT_EQ(writes.size(), 3u) << "not JSON: " << bad << "\n" << r.out;
    std::map<std::string, const Json*> byPort;
    for (const Json& w : writes) byPort[w["port"].text] = &w;
    ASSERT_EQ(byPort.size(), 3u) << r.out;
    for (const char* port : {"COM2", "COM3", "COM4"}) {
        SCOPED_TRACE(port);
        ASSERT_TRUE(byPort.count(port));
        const Json& w = *byPort[port];
        const bool failing = std::string(port) == "COM3";
        EXPECT_EQ(w["result"].text, failing ? "Error : 04\nProduct Error." : "Writing Complete.");
        EXPECT_EQ(w["error"].number, failing ? 4 : 0);
        EXPECT_EQ(w["exitStatus"].number, failing ? 4 : 0);
        EXPECT_EQ(w["file"].text, image.path);
        EXPECT_EQ(w["blocks"].number, 5);
        EXPECT_EQ(w["checkSumHex"].text, Hex4(image.dataSum()));
        EXPECT_EQ(w["sha256"].text.size(), 64u);
    }
    // What a person reads went to stderr, progress included.
    EXPECT_NE(r.err.find("COM2: progress 5/5"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("COM3: 0 written, 1 failed"), std::string::npos) << r.err;

    // The second radio of each port, output to a file: progress lines on
    // stderr, as `write` puts its progress; the messages and verdicts alone on stdout.
    r = RunCli(m_dir, CliPath(), StationArgs(image.path, {"--rounds", "1", "--log", m_log}), "", m_env);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("progress"), std::string::npos) << r.out;
    for (const char* port : {"COM2", "COM4"}) {
        for (int block = 1; block <= 5; ++block) {
            const std::string line = std::string(port) + ": progress " + std::to_string(block) + "/5\n";
            EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
        }
    }
    EXPECT_NE(r.out.find("COM3: Error : 04\nCOM3: Product Error.\n"), std::string::npos) << r.out;
    // The failed write's row: the result on one line, the columns as ever.
    const auto rows = LogRows();
    ASSERT_EQ(rows.size(), 3u) << ReadFile(m_log);
    for (const auto& row : rows) {
        if (row.at("port") == "COM3") {
            EXPECT_EQ(row.at("result"), "Error : 04 / Product Error.");
            EXPECT_EQ(row.at("error"), "4");
        }
    }
}

// On a terminal (tmux here): a failed radio's row says so and stays while
// the operator takes the radio away, until the next radio is seen on its port.
TEST_F(StationE2E, FailedRadiosRowStaysInTheTableUntilTheNextRadio) {
    const std::string tmux = "/usr/bin/tmux";
    if (::access(tmux.c_str(), X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    const Image image =
        LoadImage(m_dir, CliPath(), MakeContainer(m_dir, CliPath(), MakeHex(m_dir, 4, 35), kRadioCode));
    // The radio stays off for 3 s after its failed write (once it has been idle for 0.8 s).
    StartRadios({{"--wrong-product", "--sessions", "2", "--off-gap", "3000", "--idle-off", "800"}});
    const std::string socket = m_dir / "tmux.sock";
    auto runTmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-S", socket, "-f", "/dev/null"});
        return RunCli(m_dir, tmux, args, "", m_env, 10s);
    };
    struct Server {
        std::function<void()> stop;
        ~Server() { stop(); }
    } server{[&] { runTmux({"kill-server"}); }};
    ASSERT_EQ(
        runTmux({"new-session", "-d",       "-s",     "station", "-x",         "120",      "-y",
                 "20",          "-e",       m_env[0], CliPath(), "station",    image.path, "--port",
                 "COM2",        "--rounds", "2",      ";",       "set-option", "-g",       "remain-on-exit",
                 "on"})
            .status,
        0);

    // The port's row, every 100 ms, as long as it changes.
    struct Seen {
        std::string row;
        std::chrono::steady_clock::time_point from, to;
    };
    std::vector<Seen> seen;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const CliResult pane = runTmux({"capture-pane", "-p", "-t", "station"});
        std::istringstream lines(pane.out);
        std::string row;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("COM2  ", 0) == 0) row = line.substr(0, line.find_last_not_of(' ') + 1);
        const auto now = std::chrono::steady_clock::now();
        if (!row.empty()) {
            if (seen.empty() || seen.back().row != row) seen.push_back({row, now, now});
            seen.back().to = now;
        }
        if (row.find("failed 2") != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    std::string history;
    for (const Seen& s : seen) history += s.row + "\n";
    const auto failed = std::find_if(seen.begin(), seen.end(), [](const Seen& s) {
        return s.row.find("FAILED Error 04 \u2014 set aside") != std::string::npos &&
               s.row.find("failed 1") != std::string::npos;
    });
    ASSERT_NE(failed, seen.end()) << history;
    // Shown through the radio's idle time and the time it was off, then the next radio's write.
    EXPECT_GE(failed->to - failed->from, 2500ms) << history;
    ASSERT_NE(failed + 1, seen.end()) << history;
    EXPECT_EQ(failed[1].row.find("waiting for a radio"), std::string::npos) << history;
    EXPECT_NE(seen.back().row.find("failed 2"), std::string::npos) << history;
}

// --ask-unit on a terminal: a failed radio's row keeps its error while the
// next unit is asked, and the question names its port again after another
// port's message.
TEST_F(StationE2E, AskingTheNextUnitKeepsAFailedRowAndTheQuestionNamesItsPort) {
    const std::string tmux = "/usr/bin/tmux";
    if (::access(tmux.c_str(), X_OK) != 0) GTEST_SKIP() << "tmux is not installed";
    const Image image =
        LoadImage(m_dir, CliPath(), MakeContainer(m_dir, CliPath(), MakeHex(m_dir, 4, 36), kRadioCode));
    // COM2's radio fails at once; COM3's is written slowly, so that its
    // message comes while COM2's question is open.
    StartRadios({{"--wrong-product", "--sessions", "2", "--off-gap", "300", "--idle-off", "800"},
                 {"--sessions", "2", "--off-gap", "300", "--flash-delay", "400"}});
    const std::string socket = m_dir / "tmux.sock";
    auto runTmux = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-S", socket, "-f", "/dev/null"});
        return RunCli(m_dir, tmux, args, "", m_env, 10s);
    };
    struct Server {
        std::function<void()> stop;
        ~Server() { stop(); }
    } server{[&] { runTmux({"kill-server"}); }};
    // A database that cannot be reached: each write ends with a message on the record.
    std::vector<std::string> command{"new-session", "-d",     "-s", "station",
                                     "-x",          "140",    "-y", "30",
                                     "-e",          m_env[0], "-e", "TAV_OUTBOX=" + (m_dir / "outbox.txt"),
                                     CliPath()};
    for (const std::string& a :
         StationArgs(image.path, {"--rounds", "2", "--ask-unit", "--records", "Driver=No Such Driver"}))
        command.push_back(a);
    ASSERT_EQ(runTmux(command).status, 0);
    auto pane = [&] {
        std::vector<std::string> lines;
        std::istringstream text(runTmux({"capture-pane", "-p", "-t", "station"}).out);
        for (std::string line; std::getline(text, line);) {
            line.erase(line.find_last_not_of(' ') + 1);
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    };
    auto row = [](const std::vector<std::string>& lines, const std::string& port) {
        for (const std::string& line : lines)
            if (line.rfind(port + "  ", 0) == 0) return line;
        return std::string();
    };
    auto waitFor = [&](const std::function<bool(const std::vector<std::string>&)>& done) {
        std::vector<std::string> lines;
        for (const auto deadline = std::chrono::steady_clock::now() + 30s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
            lines = pane();
            if (done(lines)) break;
        }
        return lines;
    };
    auto joined = [](const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    };
    // Each unit typed once a question is open.
    auto asked = [](const std::vector<std::string>& l) {
        return !l.empty() && l.back().find(": unit of the next radio") != std::string::npos;
    };
    waitFor(asked);
    runTmux({"send-keys", "-t", "station", "U1", "Enter"});
    waitFor([&](const auto& l) {
        return asked(l) && (row(l, "COM2").find("unit") == std::string::npos ||
                            row(l, "COM3").find("unit") == std::string::npos);
    });
    runTmux({"send-keys", "-t", "station", "U2", "Enter"});
    // Both writes over, both messages said, both ports asking again.
    std::vector<std::string> lines = waitFor([&](const auto& l) {
        return row(l, "COM3").find("written 1") != std::string::npos &&
               row(l, "COM2").find("failed 1") != std::string::npos &&
               joined(l).find("COM3: The write's record waits") != std::string::npos;
    });
    std::this_thread::sleep_for(1s);  // a few redraws of the table
    lines = pane();
    const std::string screen = joined(lines);
    EXPECT_NE(row(lines, "COM2").find("FAILED Error 04 \u2014 set aside"), std::string::npos) << screen;
    EXPECT_NE(row(lines, "COM2").find("failed 1"), std::string::npos) << screen;
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().rfind("COM2: unit of the next radio", 0) == 0 ||
                lines.back().rfind("COM3: unit of the next radio", 0) == 0)
        << screen;
}

TEST_F(StationE2E, InterruptEndsEveryTransferWithTheEndCommandAndLogsNothingAsWritten) {
    const Image image =
        LoadImage(m_dir, CliPath(), MakeContainer(m_dir, CliPath(), MakeHex(m_dir, 60, 33), kRadioCode));
    const std::vector<std::string> slow{"--flash-delay", "30"};
    // Three radios being written, and a cable where no radio has come yet.
    StartRadios({slow, slow, slow, {"--silent"}});
    Child station;
    ASSERT_TRUE(station.Start(
        [&] {
            auto args = StationArgs(image.path, {"--log", m_log});
            args.insert(args.begin(), CliPath());
            return args;
        }(),
        m_dir / "station.out", m_dir / "station.err", "/dev/null", m_env));
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto transferring = [&] {
        for (int i = 0; i < 3; ++i)
            if (m_sims[i]->CountEvents(" ack") < 3) return false;
        return true;
    };
    while (!transferring() && !station.Ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(transferring()) << ReadFile(m_dir / "station.out") << ReadFile(m_dir / "station.err");
    station.Signal(SIGINT);
    EXPECT_EQ(station.Wait(20s), 130) << ReadFile(m_dir / "station.out") << ReadFile(m_dir / "station.err");

    const std::string out = ReadFile(m_dir / "station.out");
    const std::string err = ReadFile(m_dir / "station.err");
    EXPECT_EQ(out.find("Writing Complete."), std::string::npos) << out;
    for (int i = 0; i < 3; ++i) {
        RadioSim& sim = *m_sims[i];
        const std::string label = "COM" + std::to_string(i + 2);
        // The end command came (so the radio ended by itself), no write-complete.
        EXPECT_EQ(sim.WaitExit(5s), 0) << label << sim.Events();
        EXPECT_EQ(sim.Events().find("write-complete"), std::string::npos) << label;
        EXPECT_LT(sim.Flash().size(), image.table.size()) << label;
        EXPECT_NE(err.find(label +
                           ": The write was stopped during the transfer: the radio does not hold a complete "
                           "firmware."),
                  std::string::npos)
            << err;
    }
    // The waiting port wrote nothing and has no row; every row is a stop.
    const auto rows = LogRows();
    EXPECT_EQ(rows.size(), 3u) << ReadFile(m_log);
    for (const auto& row : rows) {
        EXPECT_NE(row.at("port"), "COM5");
        EXPECT_EQ(row.at("result"), "Cancelled");
        EXPECT_EQ(row.at("error"), "130");
    }
}

// A cable re-plugged between two radios keeps its number on another device:
// the next round writes through the device the number names then, the
// write log saying which.
TEST_F(StationE2E, EachRoundOpensTheDeviceItsNumberNamesThen) {
    const Image image =
        LoadImage(m_dir, CliPath(), MakeContainer(m_dir, CliPath(), MakeHex(m_dir, 20, 35), kRadioCode));
    RadioSim before(m_dir, "before");
    RadioSim after(m_dir, "after");
    ASSERT_TRUE(before.Start({"--sessions", "2", "--off-gap", "300", "--flash-delay", "30"}));
    ASSERT_TRUE(after.Start({}));
    const std::string ports = m_dir / "ports";
    std::filesystem::create_directories(ports);
    std::filesystem::create_symlink(before.device(), ports + "/com2");

    Child station;
    ASSERT_TRUE(
        station.Start({CliPath(), "station", image.path, "--port", "COM2", "--rounds", "2", "--log", m_log},
                      m_dir / "station.out", m_dir / "station.err", "/dev/null", m_env));
    // While the first radio is written, COM2 moves to the other device.
    ASSERT_TRUE(before.WaitForEvent("synced", 10s)) << before.Events();
    std::filesystem::create_symlink(after.device(), ports + "/com2.new");
    std::filesystem::rename(ports + "/com2.new", ports + "/com2");
    EXPECT_EQ(station.Wait(30s), 0) << ReadFile(m_dir / "station.out") << ReadFile(m_dir / "station.err");

    EXPECT_TRUE(ReadBytes(m_dir / "before.flash.1") == image.table);
    after.Stop();
    EXPECT_TRUE(after.Flash() == image.table) << after.Events();
    const auto rows = LogRows();
    ASSERT_EQ(rows.size(), 2u) << ReadFile(m_log);
    EXPECT_EQ(rows[0].at("device"), before.device());
    EXPECT_EQ(rows[1].at("device"), after.device());
}

// --json: an object on stdout whatever the end, with the reason it gives.
TEST_F(StationE2E, EveryJsonCommandPrintsItsObjectWhenItStopsEarly) {
    StartRadios({{"--silent"}});
    const std::string missing = m_dir / "missing.tav";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::size_t objects;
        const char* member;  // holds the reason
        std::string said;
    };
    const Case cases[] = {
        {"station, missing file", StationArgs(missing, {"--json"}), 66, 1, "result", ""},
        {"station, absent port", StationArgs(missing, {"--port", "COM99", "--json"}), 64, 2, "result",
         "COM99 is not present"},
        {"cable, absent port",
         {"cable", "--port", "COM99", "--json"},
         64,
         1,
         "error",
         "COM99 is not present"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CliResult r = RunCli(m_dir, CliPath(), c.args, "", m_env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        std::string bad;
        const std::vector<Json> objects = JsonLines(r.out, &bad);
        ASSERT_EQ(objects.size(), c.objects) << "not JSON: " << bad << "\n" << r.out;
        for (const Json& o : objects) {
            EXPECT_EQ(o["exitStatus"].number, c.status) << r.out;
            EXPECT_FALSE(o[c.member].text.empty()) << r.out;
            EXPECT_NE(o[c.member].text.find(c.said), std::string::npos) << r.out;
        }
    }
}

TEST_F(StationE2E, AbsentPortIsRefusedBeforeAnythingIsWritten) {
    StartRadios({{"--silent"}});
    const CliResult r =
        RunCli(m_dir, CliPath(), StationArgs(m_dir / "any.tav", {"--port", "COM99"}), "", m_env);
    EXPECT_EQ(r.status, 64) << r.out << r.err;
    // The reason names the port once, as `write` says it.
    EXPECT_EQ(r.err, "COM99 is not present (see: tav-cli ports)\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(m_sims[0]->CountEvents("synced"), 0);
}

}  // namespace
}  // namespace tav::e2e
