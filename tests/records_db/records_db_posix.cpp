// The write records against a real PostgreSQL server (tools/records-db.sh
// starts it): a station's records equal its CSV rows; a server that was down
// gets them all, once each, from `records sync`; SIGKILL loses none of a
// finished write; the summary names a failing port; and every way the
// database can fail leaves the write itself alone.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "json_check.h"
#include "minisign_tool_posix.h"

namespace tav::e2e {
namespace {

// Drives the tav command-line program end to end against a PostgreSQL server, with simulated
// radios in place of hardware. The server's port, socket directory, programs and control tool come
// from TAV_TEST_PG_* environment variables. Each test gets a fresh RecordsDb fixture with its own
// temporary directory and makes its own database through psql, so rows from one test never reach
// another. Radios start in rounds on COM2 upward, and StationArgs names exactly those ports.
// Results are compared as multisets of CSV rows: the order of concurrent writes is ignored, but a
// duplicated record is caught.
constexpr const char* kRadioCode = " RM310 PORTABLE ";
constexpr const char* kPassword = "tav-test";

// Returns an empty string for an unset variable rather than a null pointer, so a missing
// TAV_TEST_PG_* value turns into an empty path or port in the commands built below.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

class RecordsDb : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stops the test at once outside the script that starts the server, because every helper
        // here builds its commands from the TAV_TEST_PG_* variables.
        ASSERT_FALSE(Env("TAV_TEST_PG_PORT").empty()) << "run through tools/records-db.sh run";
        ASSERT_FALSE(m_dir.path().empty());
    }

    // The string holds no password. The program reads it from TAV_RECORDS_PASSWORD, and the last
    // failure test shows that a PWD= in the string is refused. The port parameter lets the silent
    // socket's port stand in for the real server's.
    static std::string Connection(const std::string& database,
                                  const std::string& port = Env("TAV_TEST_PG_PORT")) {
        return "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" + port + ";Database=" + database +
               ";Uid=tav";
    }

    // psql's unaligned output of one statement.
    std::string Psql(const std::string& database, const std::string& sql) {
        // A function-level counter gives each statement its own .out/.err pair, so a later call
        // never reads an earlier call's output. It keeps counting across tests, and each test
        // writes into a fresh directory.
        static int serial = 0;
        const std::string stem = m_dir / ("psql" + std::to_string(++serial));
        Child psql;
        // -h takes the server's socket directory, and -Atq asks for unaligned, tuples-only, quiet
        // output. A two-column row therefore reads as "8|8\n", and the tests can compare exact
        // strings.
        EXPECT_TRUE(psql.Start({Env("TAV_TEST_PG_BIN") + "/psql", "-h", Env("TAV_TEST_PG_DIR"), "-p",
                                Env("TAV_TEST_PG_PORT"), "-U", "tav", "-d", database, "-Atq", "-c", sql},
                               stem + ".out", stem + ".err"));
        // A failing statement is a non-fatal expectation, so the caller still gets whatever stdout
        // held, usually nothing.
        EXPECT_EQ(psql.Wait(30s), 0) << ReadFile(stem + ".err");
        return ReadFile(stem + ".out");
    }

    std::string NewDatabase() {
        static int serial = 0;
        // The name joins the process id and a counter, for example line4242_1 and then line4242_2.
        // Several databases in one test or in parallel runs therefore never collide, and the name
        // needs no quoting in CREATE DATABASE.
        const std::string name = "line" + std::to_string(::getpid()) + "_" + std::to_string(++serial);
        Psql("postgres", "CREATE DATABASE " + name);
        return name;
    }

    // Runs the control program from TAV_TEST_PG_CTL with "stop" or "start" on the server's
    // directory and allows it 60 s. Each test that stops the server starts it again later. An
    // ASSERT failing here returns only from this helper.
    void Server(const char* action) {
        Child ctl;
        ASSERT_TRUE(ctl.Start({Env("TAV_TEST_PG_CTL"), action, Env("TAV_TEST_PG_DIR")}, m_dir / "ctl.out",
                              m_dir / "ctl.err"));
        ASSERT_EQ(ctl.Wait(60s), 0) << ReadFile(m_dir / "ctl.err");
    }

    // Radios on COM2, COM3, ..., each with its extra arguments.
    void StartRadios(const std::vector<std::vector<std::string>>& extras) {
        // The previous round's simulators are dropped from m_sims, so after the call the list
        // holds just this round's radios in order.
        m_sims.clear();
        for (std::size_t i = 0; i < extras.size(); ++i) {
            // Position 0 becomes register 2 on COM2, position 1 becomes COM3, and so on.
            // StationArgs uses the same rule, so its --port names match these radios.
            const int number = int(i) + 2;
            auto sim = std::make_unique<RadioSim>(
                m_dir, "com" + std::to_string(number) + "_" + std::to_string(m_round));
            std::vector<std::string> args{"--register", std::to_string(number), "--cable", "lc20"};
            // The caller's extra arguments come after the fixed register and cable arguments.
            args.insert(args.end(), extras[i].begin(), extras[i].end());
            ASSERT_TRUE(sim->Start(args, m_env)) << sim->Errors();
            m_sims.push_back(std::move(sim));
        }
        ++m_round;
    }

    // Adds one --port per simulator in m_sims, from COM2 to COM(n+1), so it must follow
    // StartRadios for the same round. The station options go after the ports.
    std::vector<std::string> StationArgs(const std::string& file, std::vector<std::string> extra) const {
        std::vector<std::string> args{"station", file};
        for (std::size_t i = 0; i < m_sims.size(); ++i) {
            args.push_back("--port");
            args.push_back("COM" + std::to_string(i + 2));
        }
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    CliResult Cli(const std::vector<std::string>& args, const std::string& input = "") {
        // Uses m_dir as the working directory and m_env as the environment, so the outbox and
        // ports directory belong to this test. Tests that need another password or outbox call
        // RunCli directly.
        return RunCli(m_dir, CliPath(), args, input, m_env);
    }

    // The CSV log's rows, header left out.
    static std::multiset<std::vector<std::string>> CsvRows(const std::string& text) {
        // Row 0 is the header and is skipped, and an empty log gives an empty multiset. A multiset
        // keeps repeats, so one row logged twice makes a comparison with the database fail.
        auto rows = ParseCsv(text);
        std::multiset<std::vector<std::string>> set;
        for (std::size_t i = 1; i < rows.size(); ++i) set.insert(rows[i]);
        return set;
    }

    // The database's rows as `records export` gives them, without the
    // columns the CSV log does not have (id, station, tav_version).
    std::multiset<std::vector<std::string>> ExportedRows(const std::string& database) {
        const CliResult r = Cli({"records", "export", "--records", Connection(database)});
        EXPECT_EQ(r.status, 0) << r.err;
        auto rows = ParseCsv(r.out);
        std::multiset<std::vector<std::string>> set;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            // Cuts the last three fields of each row, which assumes that export puts id, station
            // and tav_version at the end. What remains then lines up with the CSV log's columns.
            rows[i].resize(rows[i].size() - 3);
            set.insert(rows[i]);
        }
        return set;
    }

    std::string Image(int blocks) {
        // Builds a container for kRadioCode from a generated hex image with the given number of
        // blocks. The tests change only the block count.
        return MakeContainer(m_dir, CliPath(), MakeHex(m_dir, blocks, 41), kRadioCode);
    }

    TempDir m_dir;
    // m_env is built from m_dir. This works because members are initialized in declaration order
    // and m_dir comes first. The password entry stays last because tests replace env.back() to try
    // another password.
    std::vector<std::string> m_env{"TAV_PORTS_DIR=" + (m_dir / "ports"),
                                   "TAV_OUTBOX=" + (m_dir / "outbox.txt"),
                                   std::string("TAV_RECORDS_PASSWORD=") + kPassword};
    // The current round's simulators; the one at index i answers on COM(i+2).
    std::vector<std::unique_ptr<RadioSim>> m_sims;
    int m_round = 0;
};

TEST_F(RecordsDb, StationRowsEqualTheCsvAndAServerThatWasDownGetsThemOnceFromSync) {
    const std::string image = Image(12);
    const std::vector<std::string> radio{"--sessions", "2", "--off-gap", "300"};

    // Server up: each record arrives with its write, the units typed for the radios included.
    const std::string online = NewDatabase();
    StartRadios({radio, radio, radio, radio});
    const std::string log1 = m_dir / "online.csv";
    CliResult r = Cli(
        StationArgs(image, {"--rounds", "2", "--log", log1, "--records", Connection(online), "--ask-unit"}),
        "U1\nU2\nU3\nU4\nU5\nU6\nU7\nU8\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // No mention of the outbox means that each record went straight to the server.
    EXPECT_EQ(r.err.find("outbox"), std::string::npos) << r.err;
    const auto csv1 = CsvRows(ReadFile(log1));
    ASSERT_EQ(csv1.size(), 8u);
    // Each CSV row must appear in the database exactly as often as in the log, whatever order the
    // four ports finished in.
    EXPECT_EQ(ExportedRows(online), csv1);
    EXPECT_EQ(Psql(online, "SELECT string_agg(unit, ',' ORDER BY unit) FROM tav_write"),
              "U1,U2,U3,U4,U5,U6,U7,U8\n");

    // Server down for the whole run: every write goes on, its record waits.
    const std::string offline = NewDatabase();
    Server("stop");
    StartRadios({radio, radio, radio, radio});
    const std::string log2 = m_dir / "offline.csv";
    r = Cli(StationArgs(image, {"--rounds", "2", "--log", log2, "--records", Connection(offline)}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("waits in the outbox"), std::string::npos) << r.err;
    // status reports the eight waiting records while the server is still down.
    EXPECT_NE(Cli({"records", "status", "--records", Connection(offline)}).out.find("waiting: 8\n"),
              std::string::npos);
    // A sync against a stopped server exits 1 and must mark nothing as sent, since the next sync
    // still sends all eight.
    EXPECT_EQ(Cli({"records", "sync", "--records", Connection(offline)}).status, 1);
    Server("start");
    r = Cli({"records", "sync", "--records", Connection(offline)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "8 sent, 0 waiting\n");
    // A second sync sends nothing, which shows that the first one marked every record as sent. The
    // DISTINCT id count below rules out doubles in the table.
    r = Cli({"records", "sync", "--records", Connection(offline)});
    EXPECT_EQ(r.out, "0 sent, 0 waiting\n");
    EXPECT_EQ(Psql(offline, "SELECT count(*), count(DISTINCT id) FROM tav_write"), "8|8\n");
    EXPECT_EQ(ExportedRows(offline), CsvRows(ReadFile(log2)));
}

TEST_F(RecordsDb, KillingTheStationLosesNoRecordOfAFinishedWrite) {
    const std::string database = NewDatabase();
    const std::string image = Image(40);
    const std::string log = m_dir / "writes.csv";
    const int kills = 4;
    for (int k = 0; k < kills; ++k) {
        // All four rounds use one database and one log path, so the rows and records of every
        // round add up in the same places.
        StartRadios({{"--stay"}, {"--stay"}, {"--stay"}, {"--stay"}});
        Child station;
        const std::vector<std::string> args =
            StationArgs(image, {"--log", log, "--records", Connection(database)});
        std::vector<std::string> argv{CliPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        ASSERT_TRUE(station.Start(argv, m_dir / "station.out", m_dir / "station.err", "/dev/null", m_env));
        // The wait grows with each round: 1500, 1950, 2400 and 2850 ms. The kill therefore lands
        // at a different point of a write each time.
        std::this_thread::sleep_for(Millis(1500 + 450 * k));
        // SIGKILL cannot be caught, so the station has no chance to finish a record. Only what it
        // had already stored survives.
        station.Signal(SIGKILL);
        station.Wait(10s);
    }
    const auto csv = CsvRows(ReadFile(log));
    ASSERT_GT(csv.size(), 0u) << "no write finished before the kills";
    // This sync sends whatever the kills left waiting in the outbox.
    CliResult r = Cli({"records", "sync", "--records", Connection(database)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto stored = ExportedRows(database);
    // Every logged write has exactly one record. Fields 0 and 4 are printed only to name the row
    // that failed.
    for (const auto& row : csv) EXPECT_EQ(stored.count(row), 1u) << row[0] << " " << row[4];
    // A record can be ahead of its CSV row (killed between the two), never behind it.
    EXPECT_LE(stored.size(), csv.size() + kills * 4);
    EXPECT_EQ(Psql(database, "SELECT count(*) = count(DISTINCT id) FROM tav_write"), "t\n");
}

TEST_F(RecordsDb, SummaryNamesThePortWhoseRadioRefusesBlocks) {
    const std::string database = NewDatabase();
    const std::vector<std::string> radio{"--sessions", "2", "--off-gap", "300"};
    std::vector<std::string> refusing = radio;
    // Only the middle radio, on COM3, gets the extra arguments; COM2 and COM4 run the common
    // setup.
    for (const char* a : {"--nak-block", "3", "--idle-off", "800"}) refusing.push_back(a);
    StartRadios({radio, refusing, radio});
    CliResult r = Cli(StationArgs(Image(8), {"--rounds", "2", "--records", Connection(database)}));
    // A single failing port is enough to make the station exit 1.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    r = Cli({"records", "summary", "--records", Connection(database)});
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string header, worst;
    // The first line is the header, and the second is expected to be the port with the most
    // failures. The summary therefore has to list the worst port first.
    std::getline(lines, header);
    std::getline(lines, worst);
    EXPECT_NE(worst.find(" COM3 "), std::string::npos) << r.out;
    // Besides the port, that line must show the count 2, a 100% rate and the error text with its
    // count in parentheses.
    EXPECT_NE(worst.find(" 2 "), std::string::npos) << r.out;
    EXPECT_NE(worst.find("100%"), std::string::npos) << r.out;
    EXPECT_NE(worst.find("Error : 05 (2)"), std::string::npos) << r.out;
    r = Cli(
        {"records", "export", "--records", Connection(database), "--result", "failed", "--format", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // --result failed keeps only failed writes, so COM3 appears and the healthy COM2 does not.
    EXPECT_NE(r.out.find("\"port\": \"COM3\""), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\"port\": \"COM2\""), std::string::npos) << r.out;
}

// A failed write's trace goes into tav_trace under its record's id, whole, as
// the file beside the outbox has it; the file names the record; a server that
// was down gets it once from the outbox.
TEST_F(RecordsDb, AFailedWritesTraceIsStoredBesideItsRecordOnce) {
    const std::string database = NewDatabase();
    StartRadios({{"--nak-block", "2"}});
    CliResult r = Cli({"write", Image(4), "--port", "COM2", "--json", "--records", Connection(database)});
    // Exit status 5 is the result this refusing radio produces. The JSON output still carries the
    // record id and the trace path.
    ASSERT_EQ(r.status, 5) << r.out << r.err;
    auto o = JsonReader::Parse(r.out);
    ASSERT_TRUE(o) << r.out;
    const std::string id = (*o)["record"]["id"].text;
    const std::string path = (*o)["trace"].text;
    // The trace file lives in a traces directory of m_dir, next to the outbox.
    EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(m_dir / "traces"));
    const std::string text = ReadFile(path);
    EXPECT_NE(text.find("# record-id: " + id + "\n"), std::string::npos) << text.substr(0, 800);
    EXPECT_EQ(Psql(database, "SELECT record_id, file_path FROM tav_trace"), id + "|" + path + "\n");
    // psql ends the value with a newline, so the stored content must equal the file byte for byte
    // plus that one "\n".
    EXPECT_EQ(Psql(database, "SELECT content FROM tav_trace"), text + "\n");

    // The server away: the trace waits in the outbox with its record and arrives once.
    Server("stop");
    // The second failure is of another kind (exit 4), and its stored trace must carry "# error:
    // 4".
    StartRadios({{"--wrong-product"}});
    r = Cli({"write", Image(4), "--port", "COM2", "--json", "--records", Connection(database)});
    ASSERT_EQ(r.status, 4) << r.out << r.err;
    o = JsonReader::Parse(r.out);
    ASSERT_TRUE(o) << r.out;
    EXPECT_EQ((*o)["record"]["stored"].text, "outbox");
    Server("start");
    // The second pass has nothing left to send. The two-trace count below, one from each failed
    // write, shows it added no copy.
    for (int pass = 0; pass < 2; ++pass) {
        r = Cli({"records", "sync", "--records", Connection(database)});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(Psql(database, "SELECT count(*), count(DISTINCT record_id) FROM tav_trace"), "2|2\n");
    // The id is the second, outbox-routed write's record id, taken from its JSON.
    EXPECT_EQ(Psql(database, "SELECT count(*) FROM tav_trace WHERE record_id = '" +
                                 (*o)["record"]["id"].text + "' AND content LIKE '%# error: 4%'"),
              "1\n");
}

// A record the server refuses for its values is set aside with the server's
// word, and the records after it reach the database at once; `status` names it.
TEST_F(RecordsDb, ARefusedRecordIsSetAsideAndTheNextWritesRecordIsStored) {
    const std::string database = NewDatabase();
    const std::string image = Image(3);
    // Each call starts its own simulator, named after the unit and addressed by its device path,
    // and writes as station "Bay 4". The simulator lives only for that call.
    auto write = [&](const std::string& unit) {
        RadioSim sim(m_dir, "refused_" + unit);
        EXPECT_TRUE(sim.Start({}));
        return Cli({"write", image, "--port", sim.device(), "--records", Connection(database), "--unit", unit,
                    "--station", "Bay 4", "--json"});
    };
    CliResult r = write("U1");  // makes the table
    ASSERT_EQ(r.status, 0) << r.err;
    // The constraint is added once the first write has made the table. The server then refuses the
    // next record for its values, not for a connection problem.
    Psql(database, "ALTER TABLE tav_write ADD CONSTRAINT no_scrap CHECK (unit <> 'SCRAP')");
    r = write("SCRAP");
    // The write itself still succeeds: the refusal appears only on stderr and in the record's
    // "stored" field.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("The database refused the write's record"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("no_scrap"), std::string::npos) << r.err;
    auto object = JsonReader::Parse(r.out);
    ASSERT_TRUE(object) << r.out;
    EXPECT_EQ((*object)["record"]["stored"].text, "rejected") << r.out;
    const std::string refusedId = (*object)["record"]["id"].text;

    r = write("U3");
    EXPECT_EQ(r.status, 0) << r.err;
    // The next write reports neither a refusal nor the outbox. The set-aside record does not block
    // the queue, and the new record goes straight in.
    EXPECT_EQ(r.err.find("refused"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("outbox"), std::string::npos) << r.err;
    object = JsonReader::Parse(r.out);
    ASSERT_TRUE(object) << r.out;
    EXPECT_EQ((*object)["record"]["stored"].text, "database") << r.out;
    const std::string storedId = (*object)["record"]["id"].text;
    EXPECT_EQ(Psql(database, "SELECT station FROM tav_write WHERE id = '" + storedId + "'"), "Bay 4\n");
    // Only U1 and U3 are in the table; the refused SCRAP record never got in.
    EXPECT_EQ(Psql(database, "SELECT string_agg(unit, ',' ORDER BY unit) FROM tav_write"), "U1,U3\n");

    r = Cli({"records", "status", "--records", Connection(database)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("waiting: 0\n"), std::string::npos) << r.out;
    // Refused records are kept in a file named after the outbox with ".rejected" added.
    EXPECT_NE(r.out.find("refused: 1 (set aside in " + (m_dir / "outbox.txt") + ".rejected)"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  " + refusedId + " "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unit SCRAP: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no_scrap"), std::string::npos) << r.out;

    // The export's JSON names each write as `write --json` does.
    r = Cli({"records", "export", "--records", Connection(database), "--format", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = JsonReader::Parse(r.out);
    ASSERT_TRUE(rows && rows->items.size() == 2u) << r.out;
    // Every member of `write --json` except exitStatus must also be in the export's second item.
    // This relies on the export listing U1 before U3.
    for (const auto& [name, value] : object->members) {
        if (name != "exitStatus") {
            EXPECT_TRUE(rows->items[1].has(name)) << name;
        }
    }
    EXPECT_EQ(rows->items[1]["record"]["id"].text, storedId);
    EXPECT_EQ(rows->items[1]["station"].text, "Bay 4");

    // A unit longer than the column is refused before the radio.
    RadioSim sim(m_dir, "too_long");
    ASSERT_TRUE(sim.Start({}));
    // The 300-character unit must be refused with exit 64, and the simulator must log no "synced"
    // event, so the radio was never touched.
    r = Cli({"write", image, "--port", sim.device(), "--records", Connection(database), "--unit",
             std::string(300, 'L')});
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_EQ(sim.CountEvents("synced"), 0);
}

// `status` says "yes" only when a record could be stored, else how far it got.
TEST_F(RecordsDb, StatusSaysHowFarARecordWouldGet) {
    const std::string database = NewDatabase();
    RadioSim sim(m_dir, "status");
    ASSERT_TRUE(sim.Start({}));
    ASSERT_EQ(Cli({"write", Image(2), "--port", sim.device(), "--records", Connection(database)}).status, 0);
    // Roles are shared across the whole PostgreSQL server, so the role name includes the database
    // name to stay unique. Its SELECT-only grant makes the missing INSERT right testable.
    Psql(database, "CREATE ROLE clerk_" + database +
                       " LOGIN PASSWORD 'clerk'; GRANT SELECT ON tav_write TO clerk_" + database);
    const std::string clerk = "Driver=PostgreSQL Unicode;Server=127.0.0.1;Port=" + Env("TAV_TEST_PG_PORT") +
                              ";Database=" + database + ";Uid=clerk_" + database;
    struct Case {
        const char* what;
        std::string connection;
        std::string password;
        int status;
        std::string reachable;
        std::string said;  // on stderr
    };
    const Case cases[] = {
        {"all rights", Connection(database), kPassword, 0, "yes", ""},
        {"no insert right", clerk, "clerk", 1, "reached, no INSERT right on tav_write", "permission denied"},
        {"wrong password", Connection(database), "wrong", 1, "reached, login refused (user or password)",
         "password authentication failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> env = m_env;
        // Replaces only the password entry, which is kept last in m_env, so each case can try a
        // different password.
        env.back() = "TAV_RECORDS_PASSWORD=" + c.password;
        const CliResult r =
            RunCli(m_dir, CliPath(), {"records", "status", "--records", c.connection}, "", env);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find("reachable: " + c.reachable + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    // Nothing of the checks stayed in the table.
    EXPECT_EQ(Psql(database, "SELECT count(*) FROM tav_write"), "1\n");
}

// A socket that takes connections and never says a word.
class SilentServer {
  public:
    // Binding to port 0 on loopback lets the kernel pick a free port, which getsockname reads
    // back. Thanks to the listen backlog, connections complete even though nothing accepts or
    // answers them. If any step fails, m_port stays 0.
    SilentServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 16) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            m_port = ntohs(a.sin_port);
    }
    // Closing the socket ends its listening.
    ~SilentServer() { ::close(m_fd); }
    // Returned as text so it can be passed straight to Connection.
    std::string port() const { return std::to_string(m_port); }

  private:
    int m_fd = -1;
    int m_port = 0;
};

TEST_F(RecordsDb, EveryDatabaseFailureIsSaidWithItsDiagnosticAndTheWriteGoesOn) {
    const std::string foreign = NewDatabase();
    // A table named tav_write with unrelated columns makes the "foreign table" case below.
    Psql(foreign, "CREATE TABLE tav_write (serial INTEGER, note TEXT)");
    // The silent socket lives for the whole loop, so the "never answers" case finds it open.
    const SilentServer silent;
    struct Case {
        const char* what;
        std::string connection;
        std::string password;
        std::vector<std::string> said;  // in the write's notice and in the sync's message
    };
    const std::vector<Case> cases = {
        {"malformed",
         "Driver={PostgreSQL Unicode;Server=127.0.0.1",
         kPassword,
         {"is malformed", "never closed"}},
        {"no such driver",
         "Driver=No Such Driver;Server=127.0.0.1",
         kPassword,
         {"cannot connect", "[01000]"}},
        {"wrong password",
         Connection(foreign),
         "wrong",
         {"cannot connect", "password authentication failed"}},
        {"never answers", Connection("tav", silent.port()), kPassword, {"did not answer within 2.0 s"}},
        {"foreign table", Connection(foreign), kPassword, {"other columns than TAV's", "does not exist"}},
    };
    const std::string image = Image(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // &c - cases.data() is the case's index, so each case gets its own simulator name and
        // outbox file.
        RadioSim sim(m_dir, std::string("sim_") + std::to_string(&c - cases.data()));
        ASSERT_TRUE(sim.Start({}));
        std::vector<std::string> env = m_env;
        env.back() = "TAV_RECORDS_PASSWORD=" + c.password;
        const std::string outbox = m_dir / ("outbox" + std::to_string(&c - cases.data()));
        // A second TAV_OUTBOX is added after the one in m_env, and the test relies on the later
        // entry taking effect. Each case then checks only its own outbox.
        env.push_back("TAV_OUTBOX=" + outbox);
        CliResult r = RunCli(m_dir, CliPath(),
                             {"write", image, "--port", sim.device(), "--records", c.connection}, "", env);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("Writing Complete."), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("waits in the outbox"), std::string::npos) << r.err;
        for (const std::string& text : c.said) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
        // The password must never be echoed, even in a diagnostic.
        EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
        // The bound: a write's record never holds it up much longer than 2 s.
        EXPECT_LT(r.elapsed, 15s);
        r = RunCli(m_dir, CliPath(), {"records", "sync", "--records", c.connection}, "", env);
        EXPECT_NE(r.status, 0) << r.out;
        const std::string& last = c.said.back();
        // The "never answers" case's sync output is not checked for the timeout text.
        if (std::string(c.what) != "never answers") {
            EXPECT_NE(r.err.find(last), std::string::npos) << r.err;
        }
        // Still waiting: no sent marker.
        EXPECT_EQ(ReadFile(outbox).find("S1\t"), std::string::npos);
        EXPECT_EQ(Cli({"records", "status"}).status, 64);  // no connection named anywhere
    }
    // A password typed on the command line is refused before anything is done.
    const CliResult r = Cli({"records", "sync", "--records", Connection("tav") + ";PWD=" + kPassword});
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.err.find(kPassword), std::string::npos) << r.err;
}

// The line's pinned releases: a pinned file is written, another signed release
// is refused before any radio sees a byte, and with the server stopped the
// local copy of the pins decides the same way and says how old it is.
TEST_F(RecordsDb, OnlyAPinnedReleaseIsWrittenOnTheLineAndTheLocalCopyDecidesWhenTheServerIsDown) {
    const std::string database = NewDatabase();
    const std::string connection = Connection(database);
    test::MinisignKeyPair key;
    // Signing needs the minisign tool, which the failure message points to.
    ASSERT_TRUE(test::MakeKeyPair(m_dir.path(), "line", key)) << "is minisign installed?";
    const std::string pinned = MakeContainer(m_dir, CliPath(), MakeHex(m_dir, 6, 51), kRadioCode);
    // The two containers come from different hex inputs, so their SHA-256 sums differ and the list
    // check below can tell them apart.
    const std::string other = MakeContainer(m_dir, CliPath(), MakeHex(m_dir, 6, 52), kRadioCode);
    for (const std::string& file : {pinned, other})
        ASSERT_TRUE(test::SignFile(m_dir.path(), key, file, "line release"));
    const std::vector<std::string> trust{"--trusted-key", key.publicKey};

    // Only a trusted file is pinned.
    CliResult r = Cli({"release", "pin", pinned, "--line", "L1", "--records", connection});
    // A pin without --trusted-key exits 1, because the signature's key is not trusted.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("not a trusted key"), std::string::npos) << r.err;
    r = Cli(
        {"release", "pin", pinned, "--line", "L1", "--records", connection, "--trusted-key", key.publicKey});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = Cli({"release", "list", "--line", "L1", "--records", connection, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The list shows the pinned file's hash and the signing key id, but not the other release's
    // hash.
    EXPECT_NE(r.out.find(Sha256Sum(m_dir, pinned)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(key.keyId), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(Sha256Sum(m_dir, other)), std::string::npos) << r.out;

    // Written when pinned; refused before the port opens when not.
    auto station = [&](const std::string& file) {
        StartRadios({{}});
        std::vector<std::string> args = StationArgs(
            file, {"--rounds", "1", "--line", "L1", "--records", connection, "--signature", "require"});
        args.insert(args.end(), trust.begin(), trust.end());
        return Cli(args);
    };
    auto expectRefused = [&](const CliResult& refused) {
        EXPECT_EQ(refused.status, 65) << refused.out << refused.err;
        EXPECT_NE(refused.out.find("not a release pinned for its product on line L1"), std::string::npos)
            << refused.out;
        // The simulator is stopped before its events are counted, so the count is final.
        m_sims[0]->Stop();
        EXPECT_EQ(m_sims[0]->CountEvents("synced"), 0) << m_sims[0]->Events();
    };
    r = station(pinned);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Writing Complete."), std::string::npos) << r.out;
    expectRefused(station(other));

    // The server is down: the copy of the last fetch decides, and says so.
    Server("stop");
    r = station(pinned);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // With the server stopped, the station decides from its saved pins and says where the decision
    // came from.
    EXPECT_NE(r.err.find("the local copy of the pins fetched"), std::string::npos) << r.err;
    expectRefused(station(other));
    // With no copy either, nothing is written.
    std::filesystem::remove(m_dir / "pins-L1.txt");
    r = station(pinned);
    EXPECT_EQ(r.status, 65) << r.out << r.err;
    EXPECT_NE(r.out.find("no usable local copy"), std::string::npos) << r.out;
    Server("start");

    // Unpinned, the file is refused too.
    r = Cli({"release", "unpin", pinned, "--line", "L1", "--records", connection});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Unpinning a second time exits 1, because the release is no longer pinned.
    r = Cli({"release", "unpin", pinned, "--line", "L1", "--records", connection});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expectRefused(station(pinned));
}

// A records table of schema version 1, as TAV made it before signatures were
// recorded, is brought to the current version in place: its rows stay, new
// rows carry the signature and its key, and the traces' table is made beside it.
TEST_F(RecordsDb, AVersion1TableIsMigratedInPlaceWithItsRowsKept) {
    const std::string database = NewDatabase();
    // Builds the version 1 tables by hand with one row, and records version 1 in tav_schema.
    Psql(
        database,
        "CREATE TABLE tav_write (id CHAR(36) NOT NULL PRIMARY KEY, start_time TIMESTAMP WITH TIME ZONE NOT "
        "NULL, "
        "end_time TIMESTAMP WITH TIME ZONE NOT NULL, seconds DOUBLE PRECISION, host VARCHAR(255), port "
        "VARCHAR(255), device VARCHAR(1024), cable VARCHAR(16), baud INTEGER, file_path VARCHAR(2048), "
        "sha256 "
        "VARCHAR(64), product_name VARCHAR(255), firm_version VARCHAR(255), product_code VARCHAR(32), blocks "
        "INTEGER, checksum INTEGER, result VARCHAR(2000), error INTEGER, unit VARCHAR(255), station "
        "VARCHAR(255), "
        "tav_version VARCHAR(64));"
        "CREATE TABLE tav_schema (name VARCHAR(64) NOT NULL PRIMARY KEY, version INTEGER NOT NULL);"
        "INSERT INTO tav_schema (name, version) VALUES ('tav_write', 1);"
        "INSERT INTO tav_write VALUES ('00000000-0000-4000-8000-000000000001', '2026-01-02 03:04:05+00', "
        "'2026-01-02 03:04:35+00', 30.0, 'bench-1', 'COM2', '/dev/ttyUSB0', 'lc20', 38400, '/fw/old.tav', "
        "'ab', 'RM310', 'V1.00', '', 6, 4660, 'Writing Complete.', 0, 'SN 1', 'bench-1', '1.0.0');");
    test::MinisignKeyPair key;
    ASSERT_TRUE(test::MakeKeyPair(m_dir.path(), "line", key));
    const std::string image = Image(6);
    ASSERT_TRUE(test::SignFile(m_dir.path(), key, image, "release 5"));

    StartRadios({{}});
    const CliResult r = Cli({"write", image, "--port", "COM2", "--records", Connection(database),
                             "--signature", "require", "--trusted-key", key.publicKey});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The write succeeds and its record goes straight into the database, so the migration happened
    // during the write.
    EXPECT_EQ(r.err.find("outbox"), std::string::npos) << r.err;  // the database took the record
    EXPECT_EQ(Psql(database, "SELECT version FROM tav_schema WHERE name = 'tav_write'"), "3\n");
    // This query also proves that tav_trace now exists; it has no rows because the write
    // succeeded.
    EXPECT_EQ(Psql(database, "SELECT count(*) FROM tav_trace"), "0\n");
    // Ordered by start time, the old row comes first with no signature or key (shown as '-'), and
    // the new row carries "trusted" and the key id.
    EXPECT_EQ(Psql(database,
                   "SELECT unit, coalesce(signature, '-'), coalesce(key_id, '-') FROM tav_write "
                   "ORDER BY start_time"),
              "SN 1|-|-\n|trusted|" + key.keyId + "\n");
}

}  // namespace
}  // namespace tav::e2e
