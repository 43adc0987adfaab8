// The write log refuses what is not a regular file, without blocking on a
// FIFO, and says why.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "records/write_log.h"
#include "temp_folder.h"

namespace tav {
namespace {

TEST(WriteLogFileKinds, FifoFolderAndMissingFolderAreRefusedWithTheReason) {
    test::TempFolder folder;
    ASSERT_EQ(::mkfifo(folder.file("fifo.csv").c_str(), 0600), 0);
    auto fifo = std::async(std::launch::async, [&] { return PrepareWriteLog(folder.file("fifo.csv")); });
    ASSERT_EQ(fifo.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(fifo.get().find("not a regular file"), std::string::npos);
    EXPECT_NE(AppendWriteLogRow(folder.path(), WriteLogRow{}), "");
    const std::string missing = PrepareWriteLog(folder.file("no/such/writes.csv"));
    EXPECT_NE(missing.find("No such file or directory"), std::string::npos) << missing;
}

}  // namespace
}  // namespace tav
