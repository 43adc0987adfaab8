// HEX files as toolchains write them: records of up to 250 data bytes, and
// extended linear (type 04) as well as segment (type 02) addressing. The block
// table tav-cli builds must equal srec_cat's 0xFF-filled binary of the same
// file, block for block, and a container packed from the file must give the
// same table again.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tav::e2e {
namespace {

namespace fs = std::filesystem;

// Only these two fixed folders are searched. An empty result makes the test skip.
std::string FindSrecCat() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        const std::string path = std::string(dir) + "/srec_cat";
        if (fs::exists(path)) return path;
    }
    return "";
}

TEST(HexFilesE2E, BlockTablesEqualSrecCatsFilledBinary) {
    const std::string srecCat = FindSrecCat();
    if (srecCat.empty()) GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
    TempDir dir;
    // Each case gives the record length, the addressing kind, the first block and the block count.
    // Every range stays within blocks 0..539: 500 + 40 ends at 539, and 127 + 3 ends at 129.
    const struct {
        const char* recordSize;
        const char* addressing;
        const char* firstBlock;
        const char* blocks;
    } cases[] = {
        {"16", "segment", "0", "540"}, {"32", "segment", "3", "130"},   {"32", "linear", "60", "80"},
        {"250", "linear", "0", "540"}, {"250", "segment", "500", "40"}, {"7", "linear", "127", "3"},
    };
    for (const auto& c : cases) {
        // The name joins record size, addressing and first block, for example 32-linear-60, and
        // differs between all six cases.
        const std::string name = std::string(c.recordSize) + "-" + c.addressing + "-" + c.firstBlock;
        const std::string hex = dir / (name + ".hex"), tav = dir / (name + ".tav");
        const std::string bin = dir / (name + ".bin"), blocks = dir / (name + ".blocks");
        const std::string packedBlocks = dir / (name + ".packed");
        // tav-fwgen runs through RunCli so its files stay in dir. The record size string doubles
        // as the seed.
        ASSERT_EQ(RunCli(dir, FwgenPath(),
                         {"--record-size", c.recordSize, "--addressing", c.addressing, "--first-block",
                          c.firstBlock, "--blocks", c.blocks, "--seed", c.recordSize, "--out", hex})
                      .status,
                  0)
            << name;
        const CliResult image = RunCli(dir, CliPath(), {"image", hex, "--blocks", blocks});
        ASSERT_EQ(image.status, 0) << name << ": " << image.err;
        EXPECT_NE(image.out.find("\"blockCount\": " + std::string(c.blocks) + "}"), std::string::npos)
            << name << ": " << image.out;
        // srec_cat fills 0 up to 0x87000, which is 540 blocks of 1024 bytes, with 0xFF. Every
        // block number therefore maps to offset number * 1024 in the flat file.
        ASSERT_EQ(RunCli(dir, srecCat, {hex, "-Intel", "-fill", "0xFF", "0", "0x87000", "-o", bin, "-Binary"})
                      .status,
                  0)
            << name;

        const std::vector<std::uint8_t> table = ReadBytes(blocks);
        const std::vector<std::uint8_t> flat = ReadBytes(bin);
        // Both sizes are asserted before the loop, so every record and every offset read below lie
        // inside the buffers.
        ASSERT_EQ(flat.size(), 0x87000u) << name;
        ASSERT_EQ(table.size(), static_cast<std::size_t>(std::stoi(c.blocks)) * 1028) << name;
        for (std::size_t at = 0; at < table.size(); at += 1028) {
            // The number is read least significant byte first from bytes 1024..1027, as
            // Image::number does. Block 500, for example, starts at offset 512000 of the flat
            // file.
            const std::uint32_t number = table[at + 1024] | table[at + 1025] << 8 | table[at + 1026] << 16 |
                                         static_cast<std::uint32_t>(table[at + 1027]) << 24;
            // Checking the range first keeps the compared 1024 bytes inside the flat file, whose
            // size was asserted above.
            ASSERT_LT(number, 540u) << name;
            ASSERT_TRUE(std::equal(table.begin() + static_cast<long>(at),
                                   table.begin() + static_cast<long>(at) + 1024,
                                   flat.begin() + static_cast<long>(number) * 1024))
                << name << ": block " << number;
        }

        // Packed into a container (64-character lines), the same table.
        ASSERT_EQ(RunCli(dir, CliPath(), {"pack", "--hex", hex, "--out", tav}).status, 0) << name;
        // Reading the container back must reproduce the table taken from the HEX file, byte for
        // byte and in the same order.
        const CliResult packed = RunCli(dir, CliPath(), {"image", tav, "--blocks", packedBlocks});
        ASSERT_EQ(packed.status, 0) << name << ": " << packed.err;
        // Packing without --product-code must change neither the block data nor the block order.
        EXPECT_EQ(ReadBytes(packedBlocks), table) << name;
    }
}

}  // namespace
}  // namespace tav::e2e
