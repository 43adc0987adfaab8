// tav-cli image and info as scripts see them: the JSON line, the block table
// file, the pane text, and the exit status and message of each load result.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tav::e2e {
namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(InspectE2E, ImageAndInfoOfAPackedFile) {
    TempDir dir;
    const std::string hex = dir / "fw.hex", tav = dir / "fw.tav", blocks = dir / "fw.blocks";
    ASSERT_EQ(RunCli(dir, FwgenPath(), {"--blocks", "5", "--seed", "3", "--out", hex}).status, 0);
    ASSERT_EQ(RunCli(dir, CliPath(), {"pack", "--hex", hex, "--out", tav, "--product-name", "RM310",
                                      "--firm-version", "1.00"})
                  .status,
              0);

    CliResult image = RunCli(dir, CliPath(), {"image", tav, "--blocks", blocks});
    ASSERT_EQ(image.status, 0) << image.err;
    // " RM310 PORTABLE " in lower-case hexadecimal digits.
    EXPECT_EQ(image.out.rfind("{\"load\": 0, \"productCode\": \"20524d33313020504f525441424c4520\", "
                              "\"checkSum\": ",
                              0),
              0u)
        << image.out;
    EXPECT_NE(image.out.find("\"blockCount\": 5}\n"), std::string::npos) << image.out;
    EXPECT_EQ(fs::file_size(blocks), 5u * 1028u);

    CliResult info = RunCli(dir, CliPath(), {"info", tav});
    ASSERT_EQ(info.status, 0) << info.err;
    const std::string frame(57, '*');
    EXPECT_EQ(info.out.substr(0, 58), frame + "\n");
    EXPECT_NE(info.out.find("** [PRODUCT NAME   ] RM310"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("[Chip Name      ]"), std::string::npos) << info.out;
    CliResult manufacturing = RunCli(dir, CliPath(), {"info", tav, "--mode", "manufacturing"});
    EXPECT_NE(manufacturing.out.find("[Chip Name      ]"), std::string::npos) << manufacturing.out;
}

TEST(InspectE2E, LoadFailuresGiveTheirTextAndStatus) {
    TempDir dir;
    // A HEX record whose checksum byte is wrong is a format error.
    WriteText(dir / "bad.hex", ":0400000001020304F1\n:00000001FF\n");
    // A tenth header line that is not a section marker.
    WriteText(dir / "bad.tav", "1\n2\n3\n4\n5\n6\n7\n8\n9\nnot a marker\n");
    const struct {
        const char* file;
        int load;
        int status;
        const char* text;
    } cases[] = {
        {"missing.tav", -1, 66, "The file cannot be opened.\n"},
        {"bad.hex", -2, 65, "It found a mistake by the internal format of the file. \n"},
        {"bad.tav", -2, 65, "It found a mistake by the internal format of the file. \n"},
    };
    for (const auto& c : cases) {
        CliResult r = RunCli(dir, CliPath(), {"image", dir / c.file});
        EXPECT_EQ(r.status, c.status) << c.file;
        EXPECT_EQ(r.err, c.text) << c.file;
        EXPECT_EQ(r.out.rfind("{\"load\": " + std::to_string(c.load) + ",", 0), 0u) << c.file << ": " << r.out;
    }
    CliResult info = RunCli(dir, CliPath(), {"info", dir / "missing.tav"});
    EXPECT_EQ(info.status, 66);
    EXPECT_EQ(info.err, "The file cannot be opened.\n");
    EXPECT_EQ(info.out, "");
}

}  // namespace
}  // namespace tav::e2e
