// The write log: RFC 4180 fields, the row in header order, ISO 8601 times
// with their offset, appends of writes side by side that never mix, and the
// file hash.
#include "records/write_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/sha256.h"
#include "temp_folder.h"

namespace tav {
namespace {

using test::ReadBytes;
using test::TempFolder;

// CsvField wraps a field in quotes only when it holds a comma, a quote, CR or LF, and doubles each
// inner quote; so `say "hi"` becomes `"say ""hi"""`, while leading and trailing spaces pass
// unquoted and unchanged.
TEST(WriteLogCsv, FieldsAreQuotedOnlyWhenTheyMustBe) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"COM7", "COM7"},
        {"fw v1,2.tav", "\"fw v1,2.tav\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"Error : 05\n0A Block Timeout Error 1.", "\"Error : 05\n0A Block Timeout Error 1.\""},
        {"a\rb", "\"a\rb\""},
        {" spaces kept ", " spaces kept "},
    };
    for (const auto& [text, field] : cases) EXPECT_EQ(CsvField(text), field) << text;
}

// Every field is set, so a column dropped or swapped shows up in the one expected line.
TEST(WriteLogCsv, RowHasEveryColumnInHeaderOrder) {
    WriteLogRow row;
    row.start = std::chrono::system_clock::from_time_t(1'800'000'000);
    row.end = row.start + std::chrono::milliseconds(31'460);
    row.host = "bench-3";
    row.port = "COM7";
    row.device = "/dev/ttyUSB0";
    row.cable = "lc60";
    row.baud = 230400;
    row.file = "/bench/fw, new.tav";
    row.sha256 = std::string(64, 'a');
    row.productName = "RM310";
    row.firmVersion = "V1.02";
    row.productCode = "20524d33313020504f525441424c4520";
    row.blocks = 540;
    row.checkSum = 0xAB;
    row.result = "Error : 05\n0A Block Timeout Error 1.\nRetry to write the firmware.";
    row.error = 5;
    row.unit = "SN 4471";
    row.signature = "untrusted";
    row.keyId = "61B8AFC4A8136AFC";
    row.trace = "/var/lib/tav/traces/COM7, bench.trace.txt";
    const std::string line = FormatWriteLogRow(row);
    // Both times come from Iso8601Local itself, so the expected line holds in whatever time zone
    // the test runs.
    const std::string start = Iso8601Local(row.start);
    const std::string end = Iso8601Local(row.end);
    // The 31,460 ms run shows as 31.5 seconds, 0xAB as four upper-case hex digits 00AB, and the
    // result's lines joined by " / " before quoting is judged; 21 fields give the 20 commas
    // counted below.
    EXPECT_EQ(line, start + "," + end +
                        ",31.5,bench-3,COM7,/dev/ttyUSB0,lc60,230400,\"/bench/fw, new.tav\"," +
                        std::string(64, 'a') + ",RM310,V1.02,20524d33313020504f525441424c4520,540,00AB," +
                        "Error : 05 / 0A Block Timeout Error 1. / Retry to write the firmware.,5,SN "
                        "4471,untrusted,61B8AFC4A8136AFC,\"/var/lib/tav/traces/COM7, bench.trace.txt\"\r\n");
    // As many columns as the header names.
    EXPECT_EQ(std::count(kWriteLogHeader, kWriteLogHeader + std::strlen(kWriteLogHeader), ','), 20);
}

// Every row is one line for grep and awk: the result's lines joined; the file
// is named by its absolute path whatever folder it was given from.
TEST(WriteLogCsv, ResultIsOneLineAndFileAbsolute) {
    // A CR LF pair or a lone CR each make one separator, and a trailing line end leaves a trailing
    // " / ".
    const std::pair<const char*, const char*> results[] = {
        {"Writing Complete.", "Writing Complete."},
        {"Error : 04\nProduct Error.", "Error : 04 / Product Error."},
        {"Error : 10\r\nTime Out Error.\r\n", "Error : 10 / Time Out Error. / "},
        {"a\rb", "a / b"},
    };
    for (const auto& [text, line] : results) EXPECT_EQ(WriteLogOneLine(text), line) << text;

    // Relative paths are resolved against the current folder and normalised, so "./sub/../fw.tav"
    // names the same file as "fw.tav".
    const std::filesystem::path here = std::filesystem::current_path();
    EXPECT_EQ(WriteLogFilePath("fw.tav"), (here / "fw.tav").string());
    EXPECT_EQ(WriteLogFilePath("./sub/../fw.tav"), (here / "fw.tav").string());
#ifndef _WIN32
    EXPECT_EQ(WriteLogFilePath("/srv/fw/a.tav"), "/srv/fw/a.tav");
#endif

    WriteLogRow row;
    row.result = "Error : 04\nProduct Error.";
    const std::string line = FormatWriteLogRow(row);
    // The row's only newline is its last character, so a multi-line result cannot split a row.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_NE(line.find(",Error : 04 / Product Error.,"), std::string::npos) << line;
}

// A header text or a scanned unit holding terminal controls reaches the log
// escaped: `cat` or `tail -f` of the log shows it, never runs it.
TEST(WriteLogCsv, ControlCharactersInAFieldAreEscaped) {
    WriteLogRow row;
    // ESC ] 0 ; ... BEL is a title-setting terminal sequence, and the backspaces would hide the
    // letters before them on screen.
    row.productName = "RM310\x1b]0;owned\x07";
    row.unit = "SN\b\b4471";
    row.result = "Error : 04\nProduct Error.";
    const std::string line = FormatWriteLogRow(row);
    // No raw ESC, BEL or backspace may survive; each becomes \x with two upper-case hex digits,
    // while the result's newline is still joined rather than escaped.
    EXPECT_EQ(line.find_first_of(std::string("\x1b\x07\b", 3)), std::string::npos) << line;
    EXPECT_NE(line.find(",RM310\\x1B]0;owned\\x07,"), std::string::npos) << line;
    EXPECT_NE(line.find(",Error : 04 / Product Error.,"), std::string::npos) << line;
    EXPECT_NE(line.find(",SN\\x08\\x084471,"), std::string::npos) << line;
}

// The offset is always written as ±hh:mm, with no "Z" form even at UTC, or the pattern fails.
TEST(WriteLogCsv, TimesAreIso8601WithTheirOffset) {
    const auto t = std::chrono::system_clock::from_time_t(1'800'000'000);
    const std::string text = Iso8601Local(t);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        text, m, std::regex(R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-])(\d\d):(\d\d))")))
        << text;
    // The local time less its offset is the instant itself: 2027-01-15T08:00:00Z.
    std::tm tm{};
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    // Days from 1970-01-01 by the era method: 2027-01-15 counts as month 11 of 2026, era 5, yoe
    // 26, doy 320, doe 9816, so 5*146097+9816-719468 = 20833 days, leaving 28800 s, which is
    // 08:00Z.
    const long long days = [&] {
        // Days since 1970-01-01 of a civil date.
        int y = tm.tm_year + 1900, mo = tm.tm_mon + 1;
        // Years start in March, so the leap day falls at a year's end.
        y -= mo <= 2;
        const long long era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = unsigned(y - era * 400);
        const unsigned doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + unsigned(tm.tm_mday) - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    }();
    const int sign = m[7] == "-" ? -1 : 1;
    // East of UTC the offset is positive, so 09:00+01:00 less 3600 s gives 08:00Z.
    const long long offset = sign * (std::stoll(m[8]) * 3600 + std::stoll(m[9]) * 60);
    const long long local = days * 86400 + std::stoll(m[4]) * 3600 + std::stoll(m[5]) * 60 + std::stoll(m[6]);
    EXPECT_EQ(local - offset, 1'800'000'000LL) << text;
}

TEST(WriteLogFile, HeaderOnceAndRowsOfWritesSideBySideNeverMix) {
    TempFolder folder;
    const std::string path = folder.file("writes.csv");
    ASSERT_EQ(PrepareWriteLog(path).text, "");
    // PrepareWriteLog writes the header only into an empty file, so calling it on each start is
    // harmless.
    ASSERT_EQ(PrepareWriteLog(path).text, "");  // a second start adds nothing
    EXPECT_EQ(ReadBytes(path), std::string(kWriteLogHeader) + "\r\n");

    constexpr int kRows = 40;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        // Four writers each append 40 rows with their own port and letter, so any mixing shows as
        // a broken run or a wrong count.
        writers.emplace_back([&path, w] {
            WriteLogRow row;
            row.port = "COM" + std::to_string(7 + w);
            row.result = std::string(3000, char('a' + w));  // longer than one buffer of the C library
            for (int i = 0; i < kRows; ++i) EXPECT_EQ(AppendWriteLogRow(path, row).text, "");
        });
    }
    for (auto& t : writers) t.join();
    std::istringstream lines(ReadBytes(path));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // getline strips the LF and leaves the CR of the CRLF ending.
    EXPECT_EQ(line, std::string(kWriteLogHeader) + "\r");
    std::map<std::string, int> perPort;
    while (std::getline(lines, line)) {
        // ...,COMn,... the port's letters ...,0,(no unit),(no signature),(no key),(no trace) CR
        const std::size_t portAt = line.find(",COM");
        ASSERT_NE(portAt, std::string::npos) << line.substr(0, 80);
        // The port is the text between the comma before "COM" and the next comma.
        const std::string port = line.substr(portAt + 1, line.find(',', portAt + 1) - portAt - 1);
        // COM7 maps to 'a' and COM10 to 'd', matching the letter each writer used.
        const char letter = char('a' + std::stoi(port.substr(3)) - 7);
        // The last 3007 characters are 3000 letters, ",0,,,," (error 0 and four empty fields) and
        // the CR, so a row torn by another writer fails here.
        EXPECT_EQ(line.substr(line.size() - 3007), std::string(3000, letter) + ",0,,,,\r") << port;
        ++perPort[port];
    }
    // Each port has exactly 40 rows: none was lost, split or doubled.
    EXPECT_EQ(perPort, (std::map<std::string, int>{
                           {"COM7", kRows}, {"COM8", kRows}, {"COM9", kRows}, {"COM10", kRows}}));
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes runs through many 64-byte blocks, testing the carry of state between blocks.
    EXPECT_EQ(Sha256Hex(std::string(1'000'000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    TempFolder folder;
    test::WriteBytes(folder.file("fw.tav"), "abc");
    EXPECT_EQ(Sha256FileHex(folder.file("fw.tav")), Sha256Hex("abc"));
    // A missing file gives an empty string, not the digest of empty input.
    EXPECT_EQ(Sha256FileHex(folder.file("missing.tav")), "");
}

}  // namespace
}  // namespace tav
