// The trace as a text file: what is written reads back the same, a file that
// is not a trace is refused with the line it stopped at, and the folder keeps
// its bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "job/trace_file.h"
#include "job/trace_folder.h"
#include "temp_folder.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

const char kHead[] = "# tav-trace: 1\n# port: COM7\n";

// One event of each kind, with times that never go back. Two events share 612101 µs, and the last
// times exceed 9216 s, so the seconds part is wider than one digit.
std::vector<TraceEvent> EveryKind() {
    return {
        {0, TraceEventKind::Open, {}, "/dev/ttyUSB0"},
        {150, TraceEventKind::Line, {}, "38400 8N1 dtr=on rts=on"},
        {200, TraceEventKind::Timeouts, {}, "10 100 100 100 100"},
        {210, TraceEventKind::LatencyTimer, {}, "read 16"},
        {220, TraceEventKind::LowLatency, {}, "set on refused: Inappropriate ioctl for device"},
        {300, TraceEventKind::Purge, {}, "0F"},
        {500'300, TraceEventKind::Timeout, {}, "200"},
        {612'034, TraceEventKind::Rx, {0x5A}, {}},
        {612'101, TraceEventKind::Tx, {0xA0}, {}},
        {612'101, TraceEventKind::Rx, {0xA0, 0x00, 0xFF}, {}},
        {700'000, TraceEventKind::WriteFailed, {}, "0 of 1030"},
        {800'000, TraceEventKind::ReadFailed, {}, "12"},
        {900'000, TraceEventKind::Gap, {}, "1234"},
        {9'216'000'001, TraceEventKind::Escape, {}, "clr-dtr failed"},
        {9'216'000'002, TraceEventKind::OpenFailed, {}, "COM7: in use"},
        {9'216'000'003, TraceEventKind::Close, {}, {}},
    };
}

TEST(TraceFile, WhatIsWrittenReadsBackTheSame) {
    TraceHeader header;
    header.Set("port", "COM7");
    header.Set("result", "Error : 05 / 02 Block Timeout Error 1.");
    // A value with LF and ESC is written with both escaped as \x0A and \x1B. It stays one header
    // line, so "# error:" cannot become a key of its own.
    header.Set("adapter", "evil\n# error: 0\x1b[2J");  // from a device: stays one line
    header.Set("record-id", "");
    // Setting a key again replaces its value in its first place, so the port line stays second
    // with COM8.
    header.Set("port", "COM8");  // set again: keeps its place
    const std::vector<TraceEvent> events = EveryKind();
    const std::string text = FormatTrace(header, events);
    EXPECT_EQ(text.rfind("# tav-trace: 1\n# port: COM8\n# result: Error : 05 / 02 Block Timeout Error 1.\n"
                         "# adapter: evil\\x0A# error: 0\\x1B[2J\n# record-id: \n",
                         0),
              0u)
        << text;
    // Times are written as "+seconds.micros", so 612101 µs reads "+0.612101". Bytes are upper-case
    // hex pairs separated by spaces.
    EXPECT_NE(text.find("\n+0.612101 rx A0 00 FF\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n+9216.000003 close\n"), std::string::npos) << text;

    const TraceParse parse = ParseTrace(text);
    ASSERT_TRUE(parse.ok()) << parse.error;
    EXPECT_EQ(parse.header.Get("port"), "COM8");
    EXPECT_EQ(parse.header.Get("error"), "");  // the forged line stayed inside the value
    EXPECT_EQ(parse.header.Get("record-id"), "");
    // An empty value is written as "# record-id: " and read back as a key that is present.
    EXPECT_TRUE(parse.header.Has("record-id"));
    ASSERT_EQ(parse.events.size(), events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(parse.events[i].micros, events[i].micros);
        EXPECT_EQ(parse.events[i].kind, events[i].kind);
        EXPECT_EQ(parse.events[i].bytes, events[i].bytes);
        EXPECT_EQ(parse.events[i].text, events[i].text);
    }
    // Read and written again: the same text.
    EXPECT_EQ(FormatTrace(parse.header, parse.events), text);
    // Lines ending in CR LF (a file kept on Windows) read the same.
    std::string crlf;
    // Each LF becomes CR LF.
    for (const char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(ParseTrace(crlf).ok()) << ParseTrace(crlf).error;
}

// Each malformed text must give an error naming its line, counted from 1, and no events at all,
// even when earlier lines were valid. Errors are matched by their leading fragment.
TEST(TraceFile, AnythingElseIsRefusedNamingItsLine) {
    const std::string head = kHead;
    const struct {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"empty", "", "empty"},
        {"junk", "hello\n", "line 1: not a trace"},
        {"binary",
         std::string("\x7f"
                     "ELF\x02\x01",
                     6),
         "line 1: "},
        {"another format", "# tav-trace: 2\n", "line 1: trace format \"2\" is not known"},
        {"cut short", head + "+0.000001 tx 5C 00", "line 3: cut short"},
        {"odd hex", head + "+0.000001 tx 5C 0\n", "line 3: bytes of tx are not pairs of hex digits"},
        {"bad hex", head + "+0.000001 rx 5G\n", "line 3: bad hex byte \"5G\""},
        {"no bytes", head + "+0.000001 tx\n", "line 3: tx without bytes"},
        {"joined bytes", head + "+0.000001 tx 5C-00\n", "line 3: bytes of tx are not pairs"},
        {"backwards", head + "+1.000000 rx 06\n+0.999999 rx 06\n", "line 4: the time goes backwards"},
        {"long line", head + "+0.000000 open " + std::string(20000, 'x') + "\n", "line 3: longer than 16384"},
        {"unknown event", head + "+0.000000 warp 9\n", "line 3: unknown event \"warp\""},
        {"bad time", head + "+1.5 rx 06\n", "line 3: a time is not +S.UUUUUU"},
        {"huge time", head + "+12345678901.000000 rx 06\n", "line 3: a time of more than 10 digits"},
        {"no event", head + "+1.000000\n", "line 3: no event after the time"},
        {"gap of none", head + "+0.000000 gap 0\n", "line 3: gap of 0"},
        {"timeout word", head + "+0.000000 timeout long\n", "line 3: timeout without its number"},
        {"header late", head + "+0.000000 close\n# port: COM9\n", "line 4: a header line after the events"},
        {"bad header", head + "#port COM9\n", "line 3: a header line is not"},
        {"upper-case key", head + "# Port: COM9\n", "line 3: a header line is not"},
        {"empty line", head + "\n+0.000000 close\n", "line 3: an empty line"},
        {"control", head + "+0.000000 open a\x1b[2J\n", "line 3: a control character (\\x1B)"},
        {"neither", head + "tx 06\n", "line 3: neither a header line nor an event"},
        {"too large", head + std::string(kMaxTraceFileBytes, '#'), "larger than 4 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TraceParse parse = ParseTrace(c.text);
        // Only the fragment must appear, so the error may say more after it.
        EXPECT_NE(parse.error.find(c.error), std::string::npos) << parse.error;
        EXPECT_TRUE(parse.events.empty());
    }
}

// Paths that cannot be opened as files, a folder or a missing name, are CannotOpen. Readable files
// that fail parsing, including one a byte over kMaxTraceFileBytes, are NotATrace. trace.ok() holds
// only for Read.
TEST(TraceFile, ReadingTellsAFileThatCannotBeOpenedFromOneThatIsNoTrace) {
    test::TempFolder dir;
    test::WriteBytes(dir.file("good.trace.txt"), std::string(kHead) + "+0.000000 open COM7\n");
    test::WriteBytes(dir.file("junk.trace.txt"), "MZ\x90");
    test::WriteBytes(dir.file("huge.trace.txt"), std::string(kMaxTraceFileBytes + 1, '#'));
    fs::create_directory(dir.file("folder.trace.txt"));
    const struct {
        const char* name;
        TraceFile::Status status;
    } cases[] = {
        {"good.trace.txt", TraceFile::Status::Read},
        {"junk.trace.txt", TraceFile::Status::NotATrace},
        {"huge.trace.txt", TraceFile::Status::NotATrace},
        {"folder.trace.txt", TraceFile::Status::CannotOpen},
        {"missing.trace.txt", TraceFile::Status::CannotOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TraceFile file = ReadTraceFile(dir.file(c.name));
        EXPECT_EQ(file.status, c.status) << file.trace.error;
        EXPECT_EQ(file.trace.ok(), c.status == TraceFile::Status::Read) << file.trace.error;
    }
    EXPECT_EQ(ReadTraceFile(dir.file("good.trace.txt")).trace.header.Get("port"), "COM7");
}

// Sets a file's time `age` seconds into the past.
void Age(const std::string& path, int age) {
    // The file time is set against the filesystem clock's now, so the ages are relative to the
    // moment of the call.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age));
}

// Folders missing from the path, including one with a space, are created, and the returned path is
// absolute. The name is the stem plus ".trace.txt".
TEST(TraceFolder, SavesEachTraceAsANewFileAndRemovesTheOldestBeyondItsBounds) {
    test::TempFolder dir;
    const std::string folder = dir.file("traces/bench 3");
    const SavedTrace first = SaveTrace(folder, "20261216-154007-COM7", "one");
    ASSERT_TRUE(first.ok()) << first.error;
    EXPECT_TRUE(fs::path(first.path).is_absolute()) << first.path;
    EXPECT_EQ(fs::path(first.path).filename(), "20261216-154007-COM7.trace.txt");
    EXPECT_EQ(test::ReadBytes(first.path), "one");
    // The same stem again: a new name, the first file untouched.
    const SavedTrace second = SaveTrace(folder, "20261216-154007-COM7", "two");
    // A stem already used gets "-2" before the suffix, and the first file is left as it was.
    EXPECT_EQ(fs::path(second.path).filename(), "20261216-154007-COM7-2.trace.txt");
    EXPECT_EQ(test::ReadBytes(first.path), "one");
    // A port named by its path cannot lead out of the folder.
    const SavedTrace odd = SaveTrace(folder, "../../dev/tty\nUSB0", "x");
    // A stem holding path separators and a newline still lands in the same folder as the other
    // saves.
    EXPECT_EQ(fs::path(odd.path).parent_path(), fs::path(first.path).parent_path());
    EXPECT_EQ(fs::path(odd.path).filename(), "_.._dev_tty_USB0.trace.txt");

    // Bounds: the oldest *.trace.txt go, never the new one, nor anything else.
    test::TempFolder bounded;
    // Five 100-byte traces aged 100 down to 96 seconds, so old0 is the oldest and old4 the newest.
    for (int i = 0; i < 5; ++i) {
        const std::string path = bounded.file("old" + std::to_string(i) + ".trace.txt");
        test::WriteBytes(path, std::string(100, 'x'));
        Age(path, 100 - i);  // old0 is the oldest
    }
    // notes.txt is older than every trace and the folder has a trace's suffix. Neither may be
    // removed or counted.
    test::WriteBytes(bounded.file("notes.txt"), "keep");
    Age(bounded.file("notes.txt"), 1000);
    fs::create_directory(bounded.file("ancient.trace.txt"));
    // The first bound limits the count of traces and the second their total bytes, as the case
    // names show. By count, the new trace plus five old ones make six, so with 3 kept, old0 to
    // old2 go. By bytes, new plus old4 make 200 within 250, and old3 would reach 300. At 10 bytes,
    // every old trace goes, but the new one stays.
    const struct {
        const char* name;
        TraceFolderBounds bounds;
        std::vector<std::string> left;  // the old traces that stay
    } cases[] = {
        {"by count", {3, 1'000'000}, {"old3", "old4"}},
        {"by bytes", {100, 250}, {"old4"}},
        {"the new one alone is over", {100, 10}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SavedTrace saved =
            SaveTrace(bounded.path(), std::string("new-") + c.name, std::string(100, 'n'), c.bounds);
        ASSERT_TRUE(saved.ok()) << saved.error;
        EXPECT_TRUE(fs::exists(saved.path));
        std::vector<std::string> left;
        for (int i = 0; i < 5; ++i)
            if (fs::exists(bounded.file("old" + std::to_string(i) + ".trace.txt")))
                left.push_back("old" + std::to_string(i));
        EXPECT_EQ(left, c.left);
        EXPECT_TRUE(fs::exists(bounded.file("notes.txt")));
        EXPECT_TRUE(fs::is_directory(bounded.file("ancient.trace.txt")));
        // Only the new file is removed, and old traces a case removed stay gone. Each case's
        // expected list therefore follows from the cases before it.
        fs::remove(saved.path);
    }

    // A file where the folder should be: said, nothing saved.
    test::WriteBytes(dir.file("taken"), "x");
    // A plain file where the folder should be gives an error and an empty path.
    const SavedTrace blocked = SaveTrace(dir.file("taken"), "a", "x");
    EXPECT_FALSE(blocked.ok());
    EXPECT_TRUE(blocked.path.empty());
    EXPECT_NE(blocked.error.find("cannot be made"), std::string::npos) << blocked.error;
}

}  // namespace
}  // namespace tav
