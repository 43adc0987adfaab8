// A FIFO named like the log would block an append-open until a reader came;
// the log drops the line instead, so a logged write never stalls on it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "app/logging.h"
#include "temp_folder.h"

namespace tav {
namespace {

TEST(LogFileKinds, FifoNamedLikeTheLogDropsTheLineWithoutBlocking) {
    test::TempFolder folder;
    ASSERT_EQ(::mkfifo(folder.file("DebugLog.txt").c_str(), 0600), 0);
    Logging log(folder.path(), "DebugLog.txt", 1);
    auto done = std::async(std::launch::async, [&] { log.WriteLog("SRLCOM:ReadData IN"); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

}  // namespace
}  // namespace tav
