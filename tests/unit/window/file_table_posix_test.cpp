// A FIFO named like a firmware file is never listed: selecting it would block
// the window on its open.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "window/file_table.h"

using namespace tav;
namespace fs = std::filesystem;

TEST(ScanFolder, ListsRegularFilesOnly) {
    const fs::path folder = fs::temp_directory_path() / ("tav-fifo-scan-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "dir.tav");
    std::ofstream(folder / "real.tav") << "x";
    ASSERT_EQ(::mkfifo((folder / "pipe.tav").c_str(), 0600), 0);
    fs::create_symlink(folder / "real.tav", folder / "link.tav");
    FileTable files;
    EXPECT_EQ(ScanFolder(folder, Normal, files), 2);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "link.tav");
    EXPECT_EQ(files[1].name, "real.tav");
    fs::remove_all(folder);
}
