// tav-cli station --listen against simulated radios over real sockets: the
// ports, the event stream, the finished writes, unit binding and the metrics
// while radios are written; requests no client should send leave the service
// and the writes going; the page in a headless browser.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "json_check.h"

namespace tav::e2e {
namespace {

constexpr const char* kRadioCode = " RM310 PORTABLE ";
constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

// A connection to the service on 127.0.0.1.
class Connection {
  public:
    explicit Connection(int port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{10, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Connection() { ::close(m_fd); }
    bool connected() const { return m_connected; }
    bool Send(const std::string& bytes) {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // What comes until the peer closes (or the read times out).
    std::string ReadAll() {
        std::string all;
        char buf[4096];
        for (ssize_t n; (n = ::recv(m_fd, buf, sizeof buf, 0)) > 0;) all.append(buf, std::size_t(n));
        return all;
    }
    // Reads a stream, handing each chunk on, until stop says so or it ends.
    template <class F>
    void ReadEach(F&& chunk) {
        char buf[4096];
        for (ssize_t n; (n = ::recv(m_fd, buf, sizeof buf, 0)) > 0;)
            if (!chunk(std::string(buf, std::size_t(n)))) return;
    }

  private:
    int m_fd = -1;
    bool m_connected = false;
};

struct Reply {
    int status = 0;
    std::string headers;
    std::string body;
};

// One request on its own connection, answered and closed.
Reply Request(int port, const std::string& method, const std::string& path, const std::string& body = "",
              const std::string& headers = "") {
    Connection c(port);
    Reply r;
    if (!c.connected()) return r;
    c.Send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers +
           (body.empty() ? ""
                         : "Content-Type: application/json\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n") +
           "\r\n" + body);
    const std::string all = c.ReadAll();
    std::sscanf(all.c_str(), "HTTP/1.1 %d", &r.status);
    const std::size_t split = all.find("\r\n\r\n");
    r.headers = all.substr(0, split);
    if (split != std::string::npos) r.body = all.substr(split + 4);
    return r;
}

std::string Bearer(const std::string& token) {
    return "Authorization: Bearer " + token + "\r\n";
}

class StationServiceE2E : public ::testing::Test {
  protected:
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

    // The station on every radio's port, serving on a port the system picks.
    // Returns the service's port, 0 when it did not come up.
    int StartStation(const std::string& file, const std::vector<std::string>& extra) {
        std::vector<std::string> args{CliPath(), "station", file};
        for (std::size_t i = 0; i < m_sims.size(); ++i) {
            args.push_back("--port");
            args.push_back("COM" + std::to_string(i + 2));
        }
        args.insert(args.end(), extra.begin(), extra.end());
        if (!m_station.Start(args, m_dir / "station.out", m_dir / "station.err", "/dev/null", m_env))
            return 0;
        const std::regex url("Station page and API: http://127\\.0\\.0\\.1:([0-9]+)/");
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline && !m_station.Ended()) {
            std::smatch m;
            const std::string err = ReadFile(m_dir / "station.err");
            if (std::regex_search(err, m, url)) return std::stoi(m[1]);
            std::this_thread::sleep_for(20ms);
        }
        return 0;
    }

    std::string Output() { return ReadFile(m_dir / "station.out") + ReadFile(m_dir / "station.err"); }

    TempDir m_dir;
    std::vector<std::string> m_env{"TAV_PORTS_DIR=" + (m_dir / "ports")};
    std::vector<std::unique_ptr<RadioSim>> m_sims;
    Child m_station;
};

std::map<std::string, Json> RowsByPort(const std::string& body) {
    std::map<std::string, Json> rows;
    if (const auto all = JsonReader::Parse(body))
        for (const Json& row : all->items) rows[row["port"].text] = row;
    return rows;
}

TEST_F(StationServiceE2E, ThreeRadiosOneRefusingBlocksAsTheApiShowsThem) {
    const std::string file = MakeContainer(m_dir, CliPath(), MakeHex(m_dir, 30, 41), kRadioCode);
    const std::vector<std::string> radio{"--sessions", "2", "--off-gap", "300", "--flash-delay", "15"};
    std::vector<std::string> refusing = radio;
    for (const char* a : {"--nak-block", "3", "--idle-off", "800"}) refusing.push_back(a);
    StartRadios({radio, refusing, radio});
    WriteFile(m_dir / "token", std::string(kToken) + "\n");
    const int port = StartStation(file, {"--listen", "127.0.0.1:0", "--api-token", "@" + (m_dir / "token")});
    ASSERT_GT(port, 0) << Output();

    // The event stream, read all along; it stays open when the station ends.
    std::mutex eventsMutex;
    std::string events;
    Connection stream(port);
    ASSERT_TRUE(stream.connected());
    stream.Send("GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n");
    std::thread reader([&] {
        stream.ReadEach([&](const std::string& chunk) {
            std::lock_guard<std::mutex> lock(eventsMutex);
            events += chunk;
            return true;
        });
    });

    Reply r = Request(port, "GET", "/api/v1/ports");
    EXPECT_EQ(r.status, 200) << r.headers;
    EXPECT_NE(r.headers.find("Content-Type: application/json"), std::string::npos) << r.headers;
    auto rows = RowsByPort(r.body);
    ASSERT_EQ(rows.size(), 3u) << r.body;
    for (int i = 0; i < 3; ++i) {
        const Json& row = rows["COM" + std::to_string(i + 2)];
        EXPECT_EQ(row["device"].text, m_sims[std::size_t(i)]->device());
        EXPECT_EQ(row["blocks"].number, 30);
        for (const char* key : {"state", "block", "unit", "result", "error", "writes", "failures"})
            EXPECT_TRUE(row.has(key)) << key;
    }

    // The unit of COM2's next radio: the token is needed; a port not served,
    // a body that is not {"unit": "..."} are refused.
    const std::string unit = R"({"unit": "SN-0042"})";
    struct Post {
        std::string path, body, headers;
        int status;
    };
    const Post posts[] = {
        {"/api/v1/ports/COM2/unit", unit, "", 401},
        {"/api/v1/ports/COM2/unit", unit, Bearer("0123456789abcdef0123456789abcdeX"), 401},
        {"/api/v1/ports/COM2/unit", unit, "Authorization: " + std::string(kToken) + "\r\n", 401},
        {"/api/v1/ports/COM9/unit", unit, Bearer(kToken), 404},
        {"/api/v1/ports/COM2/unit", R"({"unit": 42})", Bearer(kToken), 400},
        {"/api/v1/ports/COM2/unit", "{\"unit\": \"" + std::string(5000, 'x') + "\"}", Bearer(kToken), 413},
        {"/api/v1/ports/COM2/unit", unit, Bearer(kToken), 200},
    };
    for (const Post& p : posts) {
        r = Request(port, "POST", p.path, p.body, p.headers);
        EXPECT_EQ(r.status, p.status) << p.path << " " << p.body.substr(0, 40) << " " << p.headers << r.body;
    }
    EXPECT_EQ(RowsByPort(Request(port, "GET", "/api/v1/ports").body)["COM2"]["unit"].text, "SN-0042");
    EXPECT_EQ(Request(port, "GET", "/api/v1/writes?since=yesterday").status, 400);
    EXPECT_EQ(Request(port, "GET", "/nothing/here").status, 404);

    // What no client should send, while the radios are written: the service
    // answers the next request each time.
    const std::string hugeHeader =
        "GET /api/v1/ports HTTP/1.1\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\n\r\n";
    const std::string tlsHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    const std::string junk("\x00\xff\r\n\r\n\x7f GET / HTTP/9.9\r\n\r\n", 24);
    for (const std::string& bad : {hugeHeader, tlsHello, junk}) {
        Connection c(port);
        ASSERT_TRUE(c.connected());
        c.Send(bad);
        const std::string answer = c.ReadAll();
        EXPECT_EQ(answer.find("HTTP/1.1 200"), std::string::npos) << answer.substr(0, 200);
        EXPECT_EQ(Request(port, "GET", "/api/v1/ports").status, 200) << bad.substr(0, 20);
    }
    {
        // A slow client that sends half a request line and waits.
        Connection slow(port);
        slow.Send("GET /api/v1/po");
        EXPECT_EQ(Request(port, "GET", "/metrics").status, 200);
    }

    // Every radio's two writes, the refusing radio's with its error 05.
    std::vector<Json> writes;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto all = JsonReader::Parse(Request(port, "GET", "/api/v1/writes").body);
        if (all && all->items.size() >= 6) {
            writes = all->items;
            break;
        }
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_EQ(writes.size(), 6u) << Output();
    std::map<std::string, int> passed, failed;
    bool unitWritten = false;
    for (const Json& w : writes) {
        if (w["error"].number == 0) ++passed[w["port"].text];
        if (w["error"].number == 5) ++failed[w["port"].text];
        if (w["port"].text == "COM3") {
            EXPECT_EQ(w["result"].text,
                      "Error : 05\n03 Block Timeout Error 1.\nRetry to write the firmware.");
        }
        unitWritten = unitWritten || (w["port"].text == "COM2" && w["unit"].text == "SN-0042");
    }
    EXPECT_EQ(passed, (std::map<std::string, int>{{"COM2", 2}, {"COM4", 2}}));
    EXPECT_EQ(failed, (std::map<std::string, int>{{"COM3", 2}}));
    EXPECT_TRUE(unitWritten);
    EXPECT_EQ(
        JsonReader::Parse(Request(port, "GET", "/api/v1/writes?since=2000-01-01T00:00Z").body)->items.size(),
        6u);
    EXPECT_EQ(JsonReader::Parse(Request(port, "GET", "/api/v1/writes?since=2199-01-01").body)->items.size(),
              0u);

    rows = RowsByPort(Request(port, "GET", "/api/v1/ports").body);
    EXPECT_EQ(rows["COM3"]["state"].text, "failed");
    EXPECT_EQ(rows["COM3"]["error"].number, 5);
    EXPECT_EQ(rows["COM3"]["failures"].number, 2);
    EXPECT_EQ(rows["COM2"]["writes"].number, 2);

    r = Request(port, "GET", "/metrics");
    EXPECT_NE(r.headers.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << r.headers;
    for (const char* line :
         {"tav_writes_total{port=\"COM2\",result=\"passed\"} 2\n",
          "tav_writes_total{port=\"COM3\",result=\"failed\"} 2\n",
          "tav_writes_total{port=\"COM4\",result=\"passed\"} 2\n", "tav_write_seconds_count 6\n",
          "tav_port_state{port=\"COM3\",state=\"failed\"} 1\n"})
        EXPECT_NE(r.body.find(line), std::string::npos) << line << r.body;

    // SIGTERM ends the station as ever, the event stream still open.
    m_station.Signal(SIGTERM);
    EXPECT_EQ(m_station.Wait(20s), 130) << Output();
    reader.join();

    // The stream showed a port's block rising during its write.
    std::lock_guard<std::mutex> lock(eventsMutex);
    EXPECT_NE(events.find("Content-Type: text/event-stream"), std::string::npos) << events.substr(0, 300);
    std::map<std::string, std::vector<int>> blocks;
    const std::regex data(R"(data: (\{[^\n]*\})\n\n)");
    for (auto it = std::sregex_iterator(events.begin(), events.end(), data); it != std::sregex_iterator();
         ++it) {
        const auto row = JsonReader::Parse((*it)[1]);
        ASSERT_TRUE(row) << (*it)[1];
        if ((*row)["state"].text == "writing")
            blocks[(*row)["port"].text].push_back(int((*row)["block"].number));
    }
    bool rising = false;
    for (const auto& [name, seen] : blocks)
        for (std::size_t i = 1; i < seen.size(); ++i)
            rising = rising || (seen[i - 1] > 0 && seen[i] > seen[i - 1]);
    EXPECT_TRUE(rising) << events.substr(0, 3000);
}

TEST_F(StationServiceE2E, ListeningBeyondLoopbackNeedsATokenFromAFile) {
    StartRadios({{"--silent"}});
    WriteFile(m_dir / "short", "abc\n");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--listen", "0.0.0.0:0"}, "--api-token"},
        {{"--listen", "0.0.0.0:0", "--api-token", kToken}, "@FILE"},
        {{"--listen", "0.0.0.0:0", "--api-token", "@" + (m_dir / "short")}, "at least 16"},
        {{"--listen", "0.0.0.0:0", "--api-token", "@" + (m_dir / "absent")}, "cannot be read"},
        {{"--listen", "localhost:http"}, "[ADDR:]PORT"},
        {{"--api-token", "@" + (m_dir / "short")}, "--listen"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"station", m_dir / "any.tav", "--port", "COM2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = RunCli(m_dir, CliPath(), args, "", m_env, 20s);
        EXPECT_EQ(r.status, 64) << c.args[0] << " " << c.args[1] << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(kToken), std::string::npos) << "the token is never echoed";
    }
    EXPECT_EQ(m_sims[0]->CountEvents("synced"), 0);
}

// The page as a browser shows it: a row per port, drawn from the event
// stream, the failed radio's row marked. The screenshot stays beside the
// test program (station-page.png) to be looked at.
TEST_F(StationServiceE2E, PageInHeadlessChromiumShowsEveryPort) {
    const std::string chromium = "/usr/bin/chromium";
    if (::access(chromium.c_str(), X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
    // The dump is taken at the page's load event; whether the first events
    // of the stream have come by then depends on the machine's load, so the
    // check is run on request (TAV_BROWSER_TEST=1), not in every test run.
    if (std::getenv("TAV_BROWSER_TEST") == nullptr)
        GTEST_SKIP() << "the headless-browser check runs with TAV_BROWSER_TEST=1";
    const std::string file = MakeContainer(m_dir, CliPath(), MakeHex(m_dir, 200, 42), kRadioCode);
    // Radio after radio on COM2 and COM4 keep the station going while the browser looks.
    const std::vector<std::string> radio{"--flash-delay", "30", "--sessions", "5", "--off-gap", "300"};
    StartRadios({radio, {"--nak-block", "3"}, radio});
    const int port = StartStation(file, {"--listen", "127.0.0.1:0"});
    ASSERT_GT(port, 0) << Output();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (RowsByPort(Request(port, "GET", "/api/v1/ports").body)["COM3"]["state"].text != "failed" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    auto browse = [&](const std::string& what) {
        std::filesystem::remove_all(m_dir / "profile");
        return RunCli(
            m_dir, chromium,
            {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--user-data-dir=" + (m_dir / "profile"), "--window-size=1280,520", "--timeout=2500", what, url},
            "", {}, 60s);
    };
    // COM2 and COM4 may be writing or done by now; COM3 stays failed. The
    // page is read when the browser stops loading it (2.5 s): on a busy
    // machine the stream may not have come by then, so it is read again.
    const char* const expected[] = {"<tr id=\"port-COM2\" class=\"",
                                    "<tr id=\"port-COM3\" class=\"failed\">",
                                    "<tr id=\"port-COM4\" class=\"",
                                    "FAILED",
                                    "Error : 05",
                                    ">live<"};
    CliResult dom;
    for (int attempt = 0; attempt < 3; ++attempt) {
        dom = browse("--dump-dom");
        ASSERT_EQ(dom.status, 0) << dom.err;
        if (std::all_of(std::begin(expected), std::end(expected),
                        [&](const char* e) { return dom.out.find(e) != std::string::npos; }))
            break;
    }
    for (const char* row : expected)
        EXPECT_NE(dom.out.find(row), std::string::npos) << row << "\n" << dom.out;
    const CliResult shot = browse("--screenshot=" + std::filesystem::absolute("station-page.png").string());
    EXPECT_EQ(shot.status, 0) << shot.err;

    m_station.Signal(SIGTERM);
    EXPECT_EQ(m_station.Wait(20s), 130) << Output();
}

}  // namespace
}  // namespace tav::e2e
