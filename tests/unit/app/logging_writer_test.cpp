// The debug log written by its own thread: the same bytes as a log its caller
// writes, in order; a writer held back drops lines, never the caller, and
// counts them in their place; the file is renamed between writes only, up to
// the hard bound; nothing queued is lost when the log goes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "app/logging.h"
#include "temp_folder.h"

namespace tav {
namespace {

using test::ReadBytes;
using test::TempFolder;

// Holds the writer in its first batch until opened, as a disk that stalls.
class WriterGate {
  public:
    std::function<void()> Hook() {
        return [this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_held) return;
            m_held = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        };
    }
    void AwaitHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return m_held; });
    }
    void Open() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
};

// "2015/06/02 09:05:07.mmm :" + text + CR LF, the millisecond counting lines.
std::string Line(int ms, const std::string& text) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2015/06/02 09:05:07.%03d :", ms);
    return stamp + text + "\r\n";
}

class BackgroundLog : public ::testing::Test {
  protected:
    std::unique_ptr<Logging> Make(const std::string& name = "DebugLog.txt",
                                  LogWriting writing = LogWriting::Background) {
        auto log = std::make_unique<Logging>(m_folder.path(), name, 1, writing);
        log->SetTimeSource([] { return LogTime{2015, 6, 2, 9, 5, 7, 42}; });
        return log;
    }
    std::string Contents(const std::string& name = "DebugLog.txt") { return ReadBytes(m_folder.file(name)); }
    std::string Old() { return ReadBytes(m_folder.file("DebugLog.old.txt")); }

    TempFolder m_folder;
};

TEST_F(BackgroundLog, SameBytesAsTheCallersLogAndInOrder) {
    const std::string messages[] = {"SRLCOM:ReadData IN",
                                    "x",
                                    "ab\nc",
                                    "a\nbc\n",
                                    "line\r\n",
                                    "\n",
                                    std::string("a\0b", 3),
                                    "",
                                    "100%d %s",
                                    "COMCOMMAND:\x83\x5C",
                                    "ab"};
    {
        auto caller = Make("caller.txt", LogWriting::InCaller);
        auto background = Make();
        for (int round = 0; round < 2; ++round) {
            for (const std::string& m : messages) {
                const char* prefix = round == 0 ? "" : "COM7: ";
                caller->WriteLog(m, prefix);
                background->WriteLog(m, prefix);
            }
        }
    }
    EXPECT_FALSE(Contents("caller.txt").empty());
    EXPECT_EQ(Contents(), Contents("caller.txt"));

    // Writes side by side: each port's lines whole and in the order made.
    std::filesystem::remove(m_folder.file("DebugLog.txt"));
    auto log = Make();
    constexpr int kLines = 3000;
    std::vector<std::thread> writers;
    for (const char* port : {"COM7: ", "COM8: ", "/dev/ttyUSB0: "}) {
        writers.emplace_back([&log, port] {
            const LogSink sink(log.get(), port);
            for (int i = 0; i < kLines; ++i) sink.Write("SRLCOM:Write " + std::to_string(i));
        });
    }
    for (auto& w : writers) w.join();
    log->Flush();
    std::istringstream lines(Contents());
    std::map<std::string, int> next;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t at = line.find("2015/06/02 09:05:07.042 :SRLCOM:Write ");
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_EQ(line.back(), '\r') << line;
        int& expected = next[line.substr(0, at)];
        ASSERT_EQ(line.substr(at + 38), std::to_string(expected) + "\r");
        ++expected;
    }
    EXPECT_EQ(next, (std::map<std::string, int>{
                        {"COM7: ", kLines}, {"COM8: ", kLines}, {"/dev/ttyUSB0: ", kLines}}));
}

TEST_F(BackgroundLog, AWriterHeldBackDropsLinesAndCountsThemInTheirPlace) {
    WriterGate gate;
    auto log = Make();
    int made = 0;  // the millisecond of each line is its number
    log->SetTimeSource([&made] { return LogTime{2015, 6, 2, 9, 5, 7, made++}; });
    log->SetBeforeBatch(gate.Hook());
    const std::string write = Line(0, "SRLCOM:Write");
    log->SetQueueBytes(4 * write.size());

    log->WriteLog("SRLCOM:First");
    gate.AwaitHeld();
    // The writer is stuck with the first line: four lines fit in the queue,
    // the other six are dropped, and none of these calls waits.
    for (int i = 0; i < 10; ++i) log->WriteLog("SRLCOM:Write");
    gate.Open();
    log->Flush();
    // The count comes once; the lines after it are written again.
    log->WriteLog("SRLCOM:After");
    log.reset();

    std::string expected = Line(0, "SRLCOM:First");
    for (int ms = 1; ms <= 4; ++ms) expected += Line(ms, "SRLCOM:Write");
    expected += Line(5, "LOG:6 lines dropped here: the log file could not keep up");
    expected += Line(11, "SRLCOM:After");
    EXPECT_EQ(Contents(), expected);
}

// Lines of 39 bytes ("WRITEA:00001" after the timestamp), so that the bound
// is a count of lines.
std::string Tagged(const char* tag, int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%s:%05d", tag, n);
    return text;
}
std::string TaggedLine(const char* tag, int n) {
    return Line(42, Tagged(tag, n));
}

TEST_F(BackgroundLog, TheFileIsRenamedBetweenWritesOnly) {
    const std::size_t kLine = TaggedLine("BEFORE", 1).size();
    auto log = Make();
    log->SetMaxFileBytes(3 * kLine);
    auto notices = Make();  // another log of the same file, that knows of no write
    notices->SetMaxFileBytes(3 * kLine);

    log->WriteLog(Tagged("BEFORE", 1));
    std::string old = TaggedLine("BEFORE", 1);
    {
        const LoggedWrite a(log.get());
        for (int i = 1; i <= 6; ++i) log->WriteLog(Tagged("WRITEA", i));
        log->Flush();
        notices->WriteLog(Tagged("NOTICE", 1));
        notices->Flush();
        for (int i = 1; i <= 6; ++i) old += TaggedLine("WRITEA", i);
        old += TaggedLine("NOTICE", 1);
        // A second write (another port) begins before the first ends and
        // keeps the file whole until it ends too.
        auto b = std::make_unique<LoggedWrite>(log.get());
        log->WriteLog(Tagged("WRITEB", 1));
        log->Flush();
        old += TaggedLine("WRITEB", 1);
        b.reset();
        log->WriteLog(Tagged("WRITEA", 7));
        old += TaggedLine("WRITEA", 7);
    }
    log->WriteLog(Tagged("AFTER_", 1));
    log->Flush();
    EXPECT_EQ(Old(), old);
    EXPECT_EQ(Contents(), TaggedLine("AFTER_", 1));

    // A write that begins on a file at its bound begins a new file.
    log->WriteLog(Tagged("AFTER_", 2));
    log->WriteLog(Tagged("AFTER_", 3));
    {
        const LoggedWrite c(log.get());
        log->WriteLog(Tagged("WRITEC", 1));
    }
    log->Flush();
    EXPECT_EQ(Old(), TaggedLine("AFTER_", 1) + TaggedLine("AFTER_", 2) + TaggedLine("AFTER_", 3));
    EXPECT_EQ(Contents(), TaggedLine("WRITEC", 1));
}

TEST_F(BackgroundLog, WritesThatNeverPauseStillRenameTheFileAtTheHardBound) {
    const std::size_t kLine = TaggedLine("WRITEA", 1).size();
    const int hardLines = int(2 * kHardLogFileFactor);
    auto log = Make();
    log->SetMaxFileBytes(2 * kLine);
    log->WriteBegins();  // and never ends
    for (int i = 1; i <= hardLines + 3; ++i) log->WriteLog(Tagged("WRITEA", i));
    log->Flush();
    std::string old;
    for (int i = 1; i <= hardLines; ++i) old += TaggedLine("WRITEA", i);
    EXPECT_EQ(Old(), old);
    EXPECT_EQ(Contents(), TaggedLine("WRITEA", hardLines + 1) + TaggedLine("WRITEA", hardLines + 2) +
                              TaggedLine("WRITEA", hardLines + 3));

    // A log that goes takes its writes with it: the next log of the file has
    // the plain bound again.
    log.reset();
    auto next = Make();
    next->SetMaxFileBytes(2 * kLine);
    next->WriteLog(Tagged("NEXT__", 1));
    next->Flush();
    EXPECT_EQ(Contents(), TaggedLine("NEXT__", 1));
}

TEST_F(BackgroundLog, EveryQueuedLineIsWrittenBeforeTheLogGoes) {
    WriterGate gate;
    auto log = Make();
    log->SetBeforeBatch(gate.Hook());
    log->WriteLog(Tagged("WRITEA", 0));
    gate.AwaitHeld();
    constexpr int kLines = 5000;
    for (int i = 1; i <= kLines; ++i) log->WriteLog(Tagged("WRITEA", i));
    gate.Open();
    log.reset();
    std::string expected;
    for (int i = 0; i <= kLines; ++i) expected += TaggedLine("WRITEA", i);
    EXPECT_EQ(Contents(), expected);
}

}  // namespace
}  // namespace tav
