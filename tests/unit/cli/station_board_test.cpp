// What the station's HTTP service reads and takes: the rows and their change
// stream, the metrics text, a POST body's unit, the since= time, and the
// listen address with its token rule.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/service/service_options.h"
#include "cli/service/station_board.h"

namespace tav::cli {
namespace {

using namespace std::chrono_literals;

// Every sample gets a device path built from its port name and a total of 8 blocks, so two samples
// differ only in the phase and block a test passes.
PortSample Sample(const std::string& port, PortPhase phase = PortPhase::Waiting, int block = 0) {
    PortSample s;
    s.port = port;
    s.device = "/dev/pts/" + port;
    s.phase = phase;
    s.block = block;
    s.blocks = 8;
    return s;
}

TEST(StationBoard, ReadersGetEveryRowFirstThenOnlyTheRowsThatChanged) {
    // seen is the reader's cursor; ChangesAfter moves it forward, and starting from 0 returns both
    // rows at once without waiting.
    StationBoard board({Sample("COM2"), Sample("COM3")});
    std::uint64_t seen = 0;
    ASSERT_EQ(board.ChangesAfter(seen, 0ms).size(), 2u);

    // The same sample again is no change; a block more is one.
    board.Sample({Sample("COM2"), Sample("COM3")});
    // An identical sample changes nothing for the cursor, so this read waits out its 10 ms and
    // returns no rows.
    EXPECT_TRUE(board.ChangesAfter(seen, 10ms).empty());
    // Only COM3's phase and block differ from the last sample, so the next read returns that
    // single row.
    board.Sample({Sample("COM2"), Sample("COM3", PortPhase::Writing, 3)});
    std::vector<PortRow> changed = board.ChangesAfter(seen, 0ms);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].port, "COM3");
    EXPECT_EQ(changed[0].block, 3);

    // A waiting reader wakes at the change, not at the end of its wait.
    std::thread writer([&] {
        // The 50 ms sleep lets the reader block in its 30 s wait before WriteFinished changes
        // COM3.
        std::this_thread::sleep_for(50ms);
        board.WriteFinished("COM3", std::chrono::system_clock::now(), 12.5, "Error : 05\nBlock Timeout", 5,
                            "{}");
    });
    const auto start = std::chrono::steady_clock::now();
    // The 20 s bound below tells a wake on the change apart from a full 30 s timeout.
    changed = board.ChangesAfter(seen, 30s);
    writer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].error, 5);
    // The row keeps its writing phase and block 3 and takes the result text and error code; the
    // line break in the result comes out escaped, and writes and failures read 0 in this row.
    EXPECT_EQ(
        PortRowJson(changed[0]),
        R"({"port": "COM3", "device": "/dev/pts/COM3", "state": "writing", "block": 3, "blocks": 8, "unit": "", )"
        R"("result": "Error : 05\nBlock Timeout", "error": 5, "writes": 0, "failures": 0})");
    // COM2 has no finished write, so its error field is a JSON null, not a number.
    EXPECT_NE(PortRowJson(board.Rows()[0]).find("\"error\": null"), std::string::npos);

    // Close wakes every reader for good.
    board.Close();
    // After Close even a 30 s read returns at once with no rows.
    EXPECT_TRUE(board.ChangesAfter(seen, 30s).empty());
    EXPECT_TRUE(board.closed());
}

TEST(StationBoard, WritesSinceAndMetricsCountPerPortAndResult) {
    // COM3 starts failed so the port-state lines can be checked for a phase other than waiting.
    StationBoard board({Sample("COM2"), Sample("COM3", PortPhase::Failed)});
    // A fixed instant keeps the since= checks independent of the clock.
    const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
    // Three writes follow, 0, 60 and 120 s after t0, taking 0.4, 31 and 700 s; error 0 counts as
    // passed, 5 as failed and 130 as cancelled, and the last argument is the record Writes
    // returns.
    board.WriteFinished("COM2", t0, 0.4, "Writing Complete.", 0, R"({"n":1})");
    board.WriteFinished("COM3", t0 + 60s, 31, "Error : 05", 5, R"({"n":2})");
    board.WriteFinished("COM2", t0 + 120s, 700, "Cancelled", 130, R"({"n":3})");
    EXPECT_EQ(board.Writes(std::nullopt).size(), 3u);
    // The since bound is inclusive: the write at exactly t0 + 60 s is returned, and records come
    // back in the order they finished.
    EXPECT_EQ(board.Writes(t0 + 60s), (std::vector<std::string>{R"({"n":2})", R"({"n":3})"}));
    EXPECT_TRUE(board.Writes(t0 + 121s).empty());

    // The argument is the outbox count printed as tav_outbox_records; the buckets are cumulative,
    // so 0.4 s first counts at le=1, 31 s at le=60 and 700 s at le=1200, and the sum 0.4 + 31 +
    // 700 is printed at full double precision. A result a port never had still appears with 0.
    const std::string m = board.Metrics(4);
    for (const char* line : {
             "tav_writes_total{port=\"COM2\",result=\"passed\"} 1\n",
             "tav_writes_total{port=\"COM2\",result=\"cancelled\"} 1\n",
             "tav_writes_total{port=\"COM3\",result=\"failed\"} 1\n",
             "tav_writes_total{port=\"COM3\",result=\"passed\"} 0\n",
             "# TYPE tav_write_seconds histogram\n",
             "tav_write_seconds_bucket{le=\"1\"} 1\n",
             "tav_write_seconds_bucket{le=\"30\"} 1\n",
             "tav_write_seconds_bucket{le=\"60\"} 2\n",
             "tav_write_seconds_bucket{le=\"600\"} 2\n",
             "tav_write_seconds_bucket{le=\"1200\"} 3\n",
             "tav_write_seconds_bucket{le=\"+Inf\"} 3\n",
             "tav_write_seconds_count 3\n",
             "tav_write_seconds_sum 731.39999999999998\n",
             "tav_outbox_records 4\n",
             "tav_port_state{port=\"COM3\",state=\"failed\"} 1\n",
             "tav_port_state{port=\"COM3\",state=\"waiting\"} 0\n",
             "tav_port_state{port=\"COM2\",state=\"waiting\"} 1\n",
         })
        EXPECT_NE(m.find(line), std::string::npos) << line << m;

    // A device path as the port: the label value stays one quoted value.
    StationBoard odd({Sample("/dev/a\"b\\c")});
    // The quote and the backslash in the port are escaped inside the label value.
    EXPECT_NE(odd.Metrics(0).find("port=\"/dev/a\\\"b\\\\c\""), std::string::npos) << odd.Metrics(0);
}

// The body must be one JSON object with a single member named exactly unit holding a string of at
// most 128 bytes; escapes, surrogate pairs included, decode to UTF-8.
TEST(StationBoard, UnitBodyTakesOneStringMemberAndNothingElse) {
    // Refused: empty or non-object text, a number value, a key in another case, an extra member,
    // trailing text, an unclosed object, control characters, a lone surrogate, the non-JSON \x
    // escape, and invalid, overlong or truncated UTF-8; 129 bytes is one over the limit.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"({"unit": "SN-0042"})", "SN-0042"},
        {" {\n\"unit\":\"\"}\r\n", ""},
        {R"({"unit": "caf\u00e9 \ud83d\ude00 \"q\" \\ \/"})", "caf\xC3\xA9 \xF0\x9F\x98\x80 \"q\" \\ /"},
        {"{\"unit\": \"\xE2\x80\x94\"}", "\xE2\x80\x94"},
        {"", std::nullopt},
        {"SN-0042", std::nullopt},
        {R"({"unit": 42})", std::nullopt},
        {R"({"Unit": "a"})", std::nullopt},
        {R"({"unit": "a", "port": "COM2"})", std::nullopt},
        {R"({"unit": "a"} x)", std::nullopt},
        {R"({"unit": "a")", std::nullopt},
        {R"({"unit": "a\nb"})", std::nullopt},       // a line break would split the log row
        {R"({"unit": "\u001b[2J"})", std::nullopt},  // terminal escape
        {R"({"unit": "\ud83d"})", std::nullopt},     // half a pair
        {R"({"unit": "\x41"})", std::nullopt},
        {"{\"unit\": \"\xC3\x28\"}", std::nullopt},  // not UTF-8
        {"{\"unit\": \"\xC0\xAF\"}", std::nullopt},  // overlong
        {"{\"unit\": \"\xE2\x80\"}", std::nullopt},  // cut short
        {"{\"unit\": \"" + std::string(129, 'x') + "\"}", std::nullopt},
        {"{\"unit\": \"" + std::string(128, 'x') + "\"}", std::string(128, 'x')},
    };
    for (const auto& [body, unit] : cases) EXPECT_EQ(ParseUnitBody(body), unit) << body;
}

TEST(StationBoard, SinceTakesADateOrATimeWithOrWithoutOffset) {
    using std::chrono::system_clock;
    // utc turns seconds since the epoch into a time point for comparing with the parser's result.
    const auto utc = [](long long s) { return system_clock::time_point(std::chrono::seconds(s)); };
    EXPECT_EQ(ParseIsoTime("2026-12-16T15:40:07Z"), utc(1797435607));
    // An offset of +01:00 means the same clock reading is an hour earlier in UTC, hence minus
    // 3600.
    EXPECT_EQ(ParseIsoTime("2026-12-16T15:40:07+01:00"), utc(1797435607 - 3600));
    // Seconds may be left out, and a -00:30 offset moves the instant 1800 s later.
    EXPECT_EQ(ParseIsoTime("2026-12-16T15:40-00:30"), utc(1797435600 + 1800));
    EXPECT_EQ(ParseIsoTime("1999-03-01T00:00Z"), utc(920246400));
    // Local time: one day apart whatever the zone.
    ASSERT_TRUE(ParseIsoTime("2026-12-16"));
    EXPECT_EQ(*ParseIsoTime("2026-12-17") - *ParseIsoTime("2026-12-16"), std::chrono::hours(24));
    // Refused: empty or word text, month 13, hour 25, a space for T, an offset without its colon,
    // text after Z, a date without dashes, and a year 2999 date.
    for (const char* bad : {"", "yesterday", "2026-13-01", "2026-12-16T25:00", "2026-12-16 15:40",
                            "2026-12-16T15:40:07+0100", "2026-12-16T15:40:07Zjunk", "20261216", "2999-01-01"})
        EXPECT_FALSE(ParseIsoTime(bad)) << bad;
}

TEST(StationService, ListenAddressAndTheTokenBeyondLoopback) {
    struct Case {
        const char* text;
        std::optional<std::pair<std::string, int>> address;
        bool needsToken;
    };
    const Case cases[] = {
        {"8080", std::pair<std::string, int>{"127.0.0.1", 8080}, false},
        {"127.0.0.1:0", std::pair<std::string, int>{"127.0.0.1", 0}, false},
        {"localhost:9000", std::pair<std::string, int>{"localhost", 9000}, false},
        {"[::1]:9000", std::pair<std::string, int>{"::1", 9000}, false},
        {"0.0.0.0:8080", std::pair<std::string, int>{"0.0.0.0", 8080}, true},
        {"192.168.1.20:80", std::pair<std::string, int>{"192.168.1.20", 80}, true},
        {"[::]:8080", std::pair<std::string, int>{"::", 8080}, true},
        {"", std::nullopt, false},
        {"127.0.0.1:", std::nullopt, false},
        {"127.0.0.1:65536", std::nullopt, false},
        {"127.0.0.1:-1", std::nullopt, false},
        {"::1:80", std::nullopt, false},
        {"host;rm:80", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ListenAddress> a = ParseListenAddress(c.text);
        ASSERT_EQ(a.has_value(), c.address.has_value());
        if (!a) continue;
        EXPECT_EQ(a->host, c.address->first);
        EXPECT_EQ(a->port, c.address->second);
        const std::string refusal = ListenRefusal(*a, false);
        EXPECT_EQ(refusal.empty(), !c.needsToken);
        if (c.needsToken) {
            EXPECT_NE(refusal.find("--api-token"), std::string::npos) << refusal;
        }
        EXPECT_EQ(ListenRefusal(*a, true), "");
    }

    std::string error;
    // A token given as plain text is refused with an error pointing to the @FILE form; an @ path
    // to a file that cannot be read is refused as well.
    EXPECT_FALSE(ReadApiToken("s3cr3t-on-the-command-line", error));
    EXPECT_NE(error.find("@FILE"), std::string::npos);
    EXPECT_FALSE(ReadApiToken("@/nonexistent/token", error));
}

}  // namespace
}  // namespace tav::cli
