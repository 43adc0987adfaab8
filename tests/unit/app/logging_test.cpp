// The debug log: timestamp format, the line-end rule, CR LF line ends, bytes
// written unchanged, and failures that never reach the caller.
#include "app/logging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "temp_folder.h"

namespace tav {
namespace {

using test::ReadBytes;
using test::TempFolder;

LogTime Fixed(int year, int month, int day, int hour, int minute, int second, int ms) {
    return LogTime{year, month, day, hour, minute, second, ms};
}

class LogFile : public ::testing::Test {
  protected:
    Logging MakeLog(int level = 1) {
        Logging log(m_folder.path(), "DebugLog.txt", level);
        log.SetTimeSource([] { return Fixed(2015, 6, 2, 9, 5, 7, 42); });
        return log;
    }
    std::string Contents() { return ReadBytes(m_folder.file("DebugLog.txt")); }
    bool Exists() { return std::filesystem::exists(m_folder.file("DebugLog.txt")); }

    TempFolder m_folder;
};

TEST(LogTimestamp, Format) {
    EXPECT_EQ(FormatLogTimestamp(Fixed(2015, 6, 2, 9, 5, 7, 42)), "2015/06/02 09:05:07.042 :");
    EXPECT_EQ(FormatLogTimestamp(Fixed(999, 12, 31, 23, 59, 59, 999)), "0999/12/31 23:59:59.999 :");
    EXPECT_EQ(FormatLogTimestamp(Fixed(2026, 1, 1, 0, 0, 0, 0)), "2026/01/01 00:00:00.000 :");
}

TEST(LogTimestamp, LocalClockGivesPlausibleFields) {
    const LogTime t = LocalTimeNow();
    EXPECT_GE(t.year, 2020);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour >= 0 && t.hour <= 23 && t.millisecond >= 0 && t.millisecond <= 999);
}

TEST_F(LogFile, LineEndRuleAndCrLf) {
    const std::string ts = "2015/06/02 09:05:07.042 :";
    const struct {
        const char* name;
        std::string message;
        std::string stored;  // bytes after the timestamp
    } cases[] = {
        {"no LF, 2 bytes or more", "SRLCOM:ReadData IN", "SRLCOM:ReadData IN\r\n"},
        {"no LF, 2 bytes", "ab", "ab\r\n"},
        {"no LF, 1 byte", "x", "x"},
        {"empty", "", ""},
        {"ends with LF", "line\n", "line\r\n"},
        {"ends with CR LF (text mode adds a CR)", "line\r\n", "line\r\r\n"},
        {"first LF second-to-last byte", "ab\nc", "ab\r\nc"},
        {"first LF earlier, ends with LF", "a\nbc\n", "a\r\nbc\r\n\r\n"},
        {"first LF earlier", "a\nbcd", "a\r\nbcd\r\n"},
        {"lone LF", "\n", "\r\n"},
        {"percent sign unchanged", "100%d %s", "100%d %s\r\n"},
        {"code page 932 bytes unchanged", "COMCOMMAND:\x83\x5C\x83\x74\x83\x67",
         "COMCOMMAND:\x83\x5C\x83\x74\x83\x67\r\n"},
        {"NUL byte kept", std::string("a\0b", 3), std::string("a\0b\r\n", 5)},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(m_folder.file("DebugLog.txt"));
        Logging log = MakeLog();
        log.WriteLog(c.message);
        EXPECT_EQ(Contents(), ts + c.stored) << c.name;
    }
}

TEST_F(LogFile, AppendsAcrossCallsAndInstancesOneByteMessageJoinsTheNextLine) {
    {
        Logging log = MakeLog(5);
        log.WriteLog("x");
        log.WriteLog("SRLCOM:Open");
    }
    Logging second = MakeLog(1);
    second.WriteLog("SRLCOM:Close");
    EXPECT_EQ(Contents(),
              "2015/06/02 09:05:07.042 :x2015/06/02 09:05:07.042 :SRLCOM:Open\r\n"
              "2015/06/02 09:05:07.042 :SRLCOM:Close\r\n");
}

// A log past its bound becomes the one old file kept; no line is split or lost
// in the last two files.
TEST_F(LogFile, PastItsBoundTheFileIsRenamedAndOneOldFileKept) {
    const std::string line = "2015/06/02 09:05:07.042 :SRLCOM:Write\r\n";  // 39 bytes
    Logging log = MakeLog();
    log.SetMaxFileBytes(3 * line.size());
    for (int i = 0; i < 7; ++i) log.WriteLog("SRLCOM:Write");
    // 3 lines, 3 lines, then the seventh begins a file of its own; the first
    // three went when the second old file replaced them.
    EXPECT_EQ(Contents(), line);
    EXPECT_EQ(ReadBytes(m_folder.file("DebugLog.old.txt")), line + line + line);
    EXPECT_EQ(OldLogPath("/x/DebugLog.txt"), "/x/DebugLog.old.txt");
    EXPECT_EQ(OldLogPath("/x.d/log"), "/x.d/log.old");
}

TEST_F(LogFile, LevelZeroOrNoInstanceCreatesNoFile) {
    Logging off = MakeLog(0);
    off.WriteLog("SRLCOM:ReadData IN");
    const LogSink none;
    ASSERT_FALSE(none.enabled());
    none.Write("SRLCOM:ReadData IN");
    EXPECT_FALSE(Exists());

    Logging on = MakeLog(1);
    LogSink(&on).Write("via the global");
    EXPECT_EQ(Contents(), "2015/06/02 09:05:07.042 :via the global\r\n");
}

// Several writes log into one file at once (a station): each line carries
// its write's prefix before the timestamp and stays whole.
TEST_F(LogFile, PrefixedLinesOfWritesSideBySideStayWhole) {
    Logging log = MakeLog();
    constexpr int kLines = 300;
    std::vector<std::thread> writers;
    for (const char* port : {"COM7: ", "COM8: ", "/dev/ttyUSB0: "}) {
        writers.emplace_back([&log, port] {
            const LogSink sink(&log, port);
            for (int i = 0; i < kLines; ++i) sink.Write("SRLCOM:Read:0 Size:1 / Data:5A");
        });
    }
    for (auto& w : writers) w.join();
    std::istringstream lines(Contents());
    std::map<std::string, int> counts;
    for (std::string line; std::getline(lines, line);) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        const size_t at = line.find("2015/06/02 09:05:07.042 :SRLCOM:Read:0 Size:1 / Data:5A\r");
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_EQ(at + 56, line.size()) << line;
        ++counts[line.substr(0, at)];
    }
    EXPECT_EQ(counts, (std::map<std::string, int>{
                          {"COM7: ", kLines}, {"COM8: ", kLines}, {"/dev/ttyUSB0: ", kLines}}));

    // A sink without a log, or with a log that is off, writes nothing.
    EXPECT_FALSE(LogSink().enabled());
    Logging off = MakeLog(0);
    EXPECT_FALSE(LogSink(&off, "COM7: ").enabled());
}

TEST_F(LogFile, FailuresAreSilent) {
    // A folder that does not exist: the line is dropped.
    Logging missing(m_folder.file("no/such/folder"), "DebugLog.txt", 1);
    missing.WriteLog("dropped");
    EXPECT_FALSE(std::filesystem::exists(m_folder.file("no")));

    // A time source that throws does not reach the caller either.
    Logging throwing(m_folder.path(), "DebugLog.txt", 1);
    throwing.SetTimeSource([]() -> LogTime { throw std::runtime_error("clock"); });
    EXPECT_NO_THROW(throwing.WriteLog("dropped"));
    EXPECT_FALSE(Exists());
}

TEST_F(LogFile, PathOver511CharactersDropsTheLine) {
    // Folder, separator and name: exactly 511 characters are written, 512 are not.
    std::string folder = m_folder.path();
    while (511 - folder.size() - 1 > 200) {
        folder += "/" + std::string(std::min<size_t>(200, 511 - folder.size() - 1 - 200), 'f');
        std::filesystem::create_directory(folder);
    }
    const size_t nameFor511 = 511 - folder.size() - 1;
    const std::string name511(nameFor511, 'n');
    const std::string name512(nameFor511 + 1, 'n');
    Logging ok(folder, name511, 1);
    ok.WriteLog("kept");
    Logging tooLong(folder, name512, 1);
    tooLong.WriteLog("dropped");
    EXPECT_EQ((folder + "/" + name511).size(), 511u);
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + name511));
    EXPECT_FALSE(std::filesystem::exists(folder + "/" + name512));
}

TEST(LogLineFeed, RuleTable) {
    const std::pair<std::string, bool> cases[] = {
        {"", false},     {"a", false},    {"ab", true},   {"\n", false},    {"a\n", false},
        {"ab\n", false}, {"a\nb", false}, {"\nab", true}, {"a\nb\n", true}, {"a\r\n", false},
    };
    for (const auto& [message, expected] : cases) EXPECT_EQ(LogNeedsLineFeed(message), expected) << message;
}

}  // namespace
}  // namespace tav
