// The path loaders on paths that are not plain files, and on a file whose
// read fails part way: each gives -1 at once, never an exception or a wait.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/file_bytes.h"
#include "image/fw_file_info.h"
#include "image_test_util.h"

namespace tav {
namespace {

TEST(LoadPaths, NotARegularFileOrAFailedReadCannotBeOpened) {
    test::ScratchDir dir;
    const std::string folder = dir.Path("folder.tav");
    std::filesystem::create_directory(folder);
    // Nobody opens the FIFO for writing: a blocking open would wait forever.
    const std::string fifo = dir.Path("fifo.tav");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A regular file whose first read fails (address 0 is not mapped).
    const std::string readError = "/proc/self/mem";
    for (const std::string& path : {folder, fifo, std::string("/dev/null"), readError, dir.Path("missing")}) {
        FWFileInfo image;
        EXPECT_EQ(image.LoadHex(path), -1) << path;
        EXPECT_EQ(image.LoadContainer(path), -1) << path;
        EXPECT_EQ(image.LoadContainerHeader(path), -1) << path;
        FileBytes bytes;
        EXPECT_FALSE(ReadRegularFile(path, 16, bytes)) << path;
    }
}

TEST(LoadPaths, ReadsAsMuchAsAskedAndSaysWhetherThatWasAll) {
    test::ScratchDir dir;
    const std::string path = dir.File("f", "0123456789");
    const struct {
        std::size_t limit;
        std::string bytes;
        bool complete;
    } cases[] = {{0, "", false}, {4, "0123", false}, {10, "0123456789", true}, {100, "0123456789", true}};
    for (const auto& c : cases) {
        FileBytes bytes;
        ASSERT_TRUE(ReadRegularFile(path, c.limit, bytes)) << c.limit;
        EXPECT_EQ(std::string(bytes.data.get(), bytes.size), c.bytes) << c.limit;
        EXPECT_EQ(bytes.complete, c.complete) << c.limit;
    }
}

// A file larger than any radio holds is a format error told by its size,
// refused before it is read (a 1 GB file took 1 GB of memory and seconds).
TEST(LoadPaths, FileBeyondWhatARadioHoldsIsRefusedByItsSize) {
    test::ScratchDir dir;
    const std::string big = dir.File("big.hex", "");
    const std::uint64_t size = kMaxFirmwareFileBytes + 1;
    ASSERT_EQ(::truncate(big.c_str(), static_cast<off_t>(size)), 0);  // sparse: no disk used
    for (const bool hex : {true, false}) {
        FWFileInfo image;
        EXPECT_EQ(hex ? image.LoadHex(big) : image.LoadContainer(big), kLoadFormatError) << hex;
        EXPECT_NE(image.LoadFailureDetail().find("is " + std::to_string(size) + " bytes"), std::string::npos)
            << image.LoadFailureDetail();
    }
    const std::string small = dir.File("small.hex", ":00000001FF\n");
    FWFileInfo image;
    image.LoadHex(big);
    EXPECT_EQ(image.LoadHex(small), kLoadOk);
    EXPECT_EQ(image.LoadFailureDetail(), "");
}

}  // namespace
}  // namespace tav
