// The write log refuses what is not a regular file, without blocking on a
// FIFO, and says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "app/log_file.h"
#include "app/logging.h"
#include "records/write_log.h"
#include "temp_folder.h"

namespace tav {
namespace {

TEST(WriteLogFileKinds, FifoFolderAndMissingFolderAreRefusedWithTheReason) {
    test::TempFolder folder;
    ASSERT_EQ(::mkfifo(folder.file("fifo.csv").c_str(), 0600), 0);
    auto fifo = std::async(std::launch::async, [&] { return PrepareWriteLog(folder.file("fifo.csv")); });
    ASSERT_EQ(fifo.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(fifo.get().text.find("not a regular file"), std::string::npos);
    EXPECT_NE(AppendWriteLogRow(folder.path(), WriteLogRow{}).text, "");
    const std::string missing = PrepareWriteLog(folder.file("no/such/writes.csv")).text;
    EXPECT_NE(missing.find("No such file or directory"), std::string::npos) << missing;
}

// A log line never lands in a file that is not a log of its kind: a link
// (planted in a shared folder, pointing at a file of the system) is not
// followed and a file of another kind is left alone; a log of the kind, new,
// empty or written before (the write log by an older version, the debug log
// by a station), is taken.
TEST(LogFileKinds, LinkAndAFileOfAnotherKindAreRefused) {
    test::TempFolder folder;
    const std::string passwd = folder.file("passwd");
    test::WriteBytes(passwd, "root:x:0:0:root:/root:/bin/bash\n");
    std::filesystem::create_symlink(passwd, folder.file("link"));
    ASSERT_EQ(::mkfifo(folder.file("fifo").c_str(), 0600), 0);
    test::WriteBytes(folder.file("empty.csv"), "");
    test::WriteBytes(folder.file("empty.txt"), "");
    test::WriteBytes(folder.file("old.csv"),
                     "start,end,seconds,host,port,device,cable,baud,file,sha256,product_name\r\n");
    test::WriteBytes(folder.file("old.txt"), "2026/12/17 09:01:02.345 :SRLCOM:Open\r\n");
    test::WriteBytes(folder.file("station.txt"), "COM3: 2026/12/17 09:01:02.345 :SRLCOM:Open\r\n");
    using Refusal = std::string (*)(const std::string&);
    const Refusal prepareWriteLog = [](const std::string& path) { return PrepareWriteLog(path).text; };
    const struct {
        Refusal refusal;
        std::string name;
        const char* says;  // nullptr: taken
    } cases[] = {
        {prepareWriteLog, "link", "is a symbolic link"},
        {prepareWriteLog, "passwd", "is not a write log"},
        {prepareWriteLog, "old.csv", nullptr},
        {prepareWriteLog, "empty.csv", nullptr},
        {prepareWriteLog, "new.csv", nullptr},
        {DebugLogRefusal, "link", "is a symbolic link"},
        {DebugLogRefusal, "fifo", "is not a regular file"},
        {DebugLogRefusal, "passwd", "is not a debug log"},
        {DebugLogRefusal, "old.txt", nullptr},
        {DebugLogRefusal, "station.txt", nullptr},
        {DebugLogRefusal, "empty.txt", nullptr},
        {DebugLogRefusal, "new.txt", nullptr},
    };
    for (const auto& c : cases) {
        const std::string error = c.refusal(folder.file(c.name));
        if (c.says)
            EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        else
            EXPECT_EQ(error, "") << c.name;
    }
    // Neither log writes through the link.
    WriteLogRow row;
    row.port = "COM7";
    EXPECT_NE(AppendWriteLogRow(folder.file("link"), row).text, "");
    Logging(folder.path(), "link", 1).WriteLog("SRLCOM:Open");
    EXPECT_EQ(test::ReadBytes(passwd), "root:x:0:0:root:/root:/bin/bash\n");
    EXPECT_EQ(test::ReadBytes(folder.file("new.csv")).rfind(kWriteLogHeader, 0), 0u);
}

}  // namespace
}  // namespace tav
