// The debug log's file is made 0644 whatever the umask: readable for a
// support case, writable by its owner only. (Links and files of another kind:
// write_log_posix_test.cpp, beside the write log's.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/logging.h"
#include "temp_folder.h"

namespace tav {
namespace {

TEST(DebugLogFile, NewLogIs0644WhateverTheUmask) {
    test::TempFolder folder;
    const mode_t old = ::umask(0);
    for (const mode_t mask : {mode_t(0), mode_t(077), mode_t(022)}) {
        ::umask(mask);
        const std::string name = "DebugLog" + std::to_string(mask) + ".txt";
        Logging(folder.path(), name, 1).WriteLog("SRLCOM:Open");
        struct stat st {};
        ASSERT_EQ(::stat(folder.file(name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << "umask " << mask;
    }
    ::umask(old);
}

}  // namespace
}  // namespace tav
