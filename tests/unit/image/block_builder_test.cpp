// The transfer image builder: block order, fill, segments, the end record,
// checksums, the CEData area and the debugger-output lines. Records are put
// straight into the image record, as the readers leave them.
#include <gtest/gtest.h>

#include <cstring>

#include "image/fw_file_info.h"
#include "image/product_table.h"
#include "image_test_util.h"

namespace tav {
namespace {

using test::Bytes;
using test::DataBody;
using test::WithChecksum;

// Keeps blockNo in the order the blocks were emitted, so tests check order as well as which blocks
// exist.
std::vector<int> BlockNumbers(const TransferRecord& transfer) {
    std::vector<int> numbers;
    for (const FirmBlock& block : transfer.blocks) numbers.push_back(block.blockNo);
    return numbers;
}

// Adds every byte of every block, the 0xFF fill included, and keeps the low 16 bits: the value a
// hex build must store as its checksum.
unsigned SumOfBlocks(const TransferRecord& transfer) {
    unsigned sum = 0;
    for (const FirmBlock& block : transfer.blocks) {
        for (std::uint8_t b : block.blockData) sum += b;
    }
    return sum & 0xFFFF;
}

// WithChecksum appends each body's record checksum, so the records look as the readers store them.
FWFileInfo WithRecords(std::vector<ByteString> bodies) {
    FWFileInfo image;
    for (ByteString& body : bodies) image.m_contents.m_firmRecords.push_back(WithChecksum(std::move(body)));
    return image;
}

// Blocks are 0x400 bytes and come out in first-touched order: 0x03F8 plus 16 bytes ends at 0x407
// and spans blocks 0 and 1, a block touched twice is listed once, an empty record at 0x0800 gives
// blocks 2 and 1, and segment 0x1000 moves the base to 0x10000, block 64. Nothing after the end
// record counts; record types 4 and 5 and records too short to read add no block.
TEST(BuildBlocks, BlockOrderFollowsTheRecords) {
    const struct {
        const char* name;
        std::vector<ByteString> bodies;
        std::vector<int> blocks;
    } cases[] = {
        {"record across a block boundary", {DataBody(0x03F8, Bytes(16, 0))}, {0, 1}},
        {"falling addresses",
         {DataBody(0x0C00, {1}), DataBody(0x0800, {1}), DataBody(0x0000, {1})},
         {3, 2, 0}},
        {"same block twice", {DataBody(0x0400, {1}), DataBody(0x0000, {1}), DataBody(0x0401, {1})}, {1, 0}},
        {"empty record at 2048", {DataBody(0x0800, {})}, {2, 1}},
        {"empty record at 0", {DataBody(0x0000, {})}, {0}},
        {"segment 0x1000", {test::SegmentBody(0x1000), DataBody(0x0000, {1})}, {64}},
        {"end record in the middle", {DataBody(0x0000, {1}), test::EofBody(), DataBody(0x0400, {1})}, {0}},
        {"other record types ignored", {{0, 0, 0, 5}, {4, 0, 0, 3, 1, 2, 3, 4}, DataBody(0x0400, {1})}, {1}},
        {"short records passed over", {{1, 2}, DataBody(0x0400, {1})}, {1}},
    };
    for (const auto& c : cases) {
        FWFileInfo image = WithRecords(c.bodies);
        // Every case here builds without error.
        EXPECT_EQ(image.BuildBlocks(false), 0);
        EXPECT_EQ(BlockNumbers(image.m_transfer), c.blocks) << c.name;
    }
}

// Bytes(16, 0x10) is the run 0x10 to 0x1F, as the checks below read it: the first eight land at
// 0x3F8 to 0x3FF in block 0 and the rest open block 1, with untouched bytes left at 0xFF.
TEST(BuildBlocks, BlockContentsAndHexChecksum) {
    FWFileInfo image = WithRecords({DataBody(0x03F8, Bytes(16, 0x10)), DataBody(0x03F9, {0xAB})});
    image.BuildBlocks(false);
    const auto& blocks = image.m_transfer.blocks;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].blockData[0x3F7], 0xFF);
    EXPECT_EQ(blocks[0].blockData[0x3F8], 0x10);
    EXPECT_EQ(blocks[0].blockData[0x3F9], 0xAB);  // the later record wins
    EXPECT_EQ(blocks[1].blockData[0], 0x18);      // bytes 8 to 15 start block 1
    EXPECT_EQ(blocks[1].blockData[7], 0x1F);
    EXPECT_EQ(blocks[1].blockData[8], 0xFF);
    // The checksum counts the 0xFF fill of both blocks.
    EXPECT_EQ(image.m_transfer.checkSum, SumOfBlocks(image.m_transfer));
    // The 0xFF fill alone makes the sum non-zero.
    EXPECT_NE(image.m_transfer.checkSum, 0);
}

// A container build takes the checksum from the header text as hex in either letter case; text
// that is not hex gives 0, and ten F digits give 0xFFFF.
TEST(BuildBlocks, ContainerTakesItsCheckSumText) {
    const struct {
        const char* text;
        std::uint16_t value;
    } cases[] = {{"1a2B", 0x1A2B}, {"x12", 0}, {"FFFFFFFFFF", 0xFFFF}};
    for (const auto& c : cases) {
        FWFileInfo image = WithRecords({DataBody(0, {1})});
        image.m_contents.m_checkSumText = c.text;
        image.BuildBlocks(true);
        EXPECT_EQ(image.m_transfer.checkSum, c.value) << c.text;
    }
}

TEST(BuildBlocks, CeDataArea) {
    // The first CE record is the start record, whose first two bytes give the block number; each
    // record after it adds 16 bytes, so 64 records fill one 1024-byte block.
    auto ceImage = [](int records, std::uint8_t startHigh, std::uint8_t startLow) {
        FWFileInfo image = WithRecords({DataBody(0x0400, {1})});
        image.m_contents.m_ceRecords.push_back(ByteString{startHigh, startLow, 0xAA, 0xBB});
        for (int i = 0; i < records; ++i)
            image.m_contents.m_ceRecords.push_back(Bytes(20, static_cast<std::uint8_t>(i)));
        image.BuildBlocks(true);
        return image;
    };
    // A start record with no data records adds no block.
    EXPECT_EQ(BlockNumbers(ceImage(0, 0, 1).m_transfer), (std::vector<int>{1}));

    const FWFileInfo full = ceImage(64, 0x01, 0x02);
    // Start bytes 0x01 and 0x02 give block number 0x0102; record 63 begins at 63 × 16 = 1008.
    ASSERT_EQ(BlockNumbers(full.m_transfer), (std::vector<int>{1, 0x0102}));
    EXPECT_EQ(full.m_transfer.blocks[1].blockData[0], 0);
    EXPECT_EQ(full.m_transfer.blocks[1].blockData[1008], 63);  // record 63, first byte
    EXPECT_EQ(full.m_transfer.blocks[1].blockData[1023], 63 + 15);

    // The 65th record spills into block start + 1 = 2, and the CE block 1 is kept next to the
    // firmware block with the same number.
    const FWFileInfo more = ceImage(65, 0, 1);  // block number equal to a firmware block
    ASSERT_EQ(BlockNumbers(more.m_transfer), (std::vector<int>{1, 1, 2}));
    const auto& last = more.m_transfer.blocks[2].blockData;
    EXPECT_EQ(last[0], 64);
    EXPECT_EQ(last[15], 64 + 15);
    // After the last record's 16 bytes the block holds one 0xFF and then zeros.
    EXPECT_EQ(last[16], 0xFF);
    for (std::size_t i = 17; i < last.size(); ++i) ASSERT_EQ(last[i], 0) << i;
}

// The hex build writes a Vec line, the checksum as four upper-case hex digits, and a second Vec
// line; the container build writes no checksum line.
TEST(BuildBlocks, DebugOutputGoesToTheSink) {
    std::string output;
    auto sink = [&output](const std::string& text) { output += text; };
    FWFileInfo hex = WithRecords({DataBody(0, {1})});
    hex.BuildBlocks(false, sink);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Vec = 1\ncheck sum = %04X\nVec = 1\n", hex.m_transfer.checkSum);
    EXPECT_EQ(output, expected);

    output.clear();
    FWFileInfo container = WithRecords({DataBody(0, {1})});
    container.m_contents.m_ceRecords = {ByteString{0, 7, 0, 0}, Bytes(16, 0)};
    container.BuildBlocks(true, sink);
    EXPECT_EQ(output, "Vec = 1\nVec = 2\n");
    // A build without a sink must still run to the end.
    container.BuildBlocks(true);  // no sink: nothing to call
}

TEST(BuildBlocks, ProductCodeAndRebuild) {
    FWFileInfo image = WithRecords({DataBody(0, {1})});
    // The five stale blocks show that a build replaces the block table instead of adding to it.
    image.m_transfer.blocks.resize(5);
    std::memcpy(image.m_contents.m_productCode.data(), " RM320 PORTABLE ", 16);
    image.BuildBlocks(true);
    EXPECT_EQ(image.m_transfer.blocks.size(), 1u);
    EXPECT_EQ(LookupProductType(image.m_transfer.productCode), 1);
    // The transfer copy is the 16-byte code from the contents, followed by a zero byte.
    EXPECT_EQ(image.m_transfer.productCode[16], 0);
}

// A lookup matches all 16 bytes exactly: the leading space, the letter case and an embedded NUL
// all matter, and an all-zero code matches nothing.
TEST(ProductTable, LooksUpExactSixteenByteCodes) {
    const struct {
        std::string code;
        int type;
    } cases[] = {
        {" RM310 PORTABLE ", 1},
        {" RM320 PORTABLE ", 1},
        {"RM310 PORTABLE  ", -1},
        {" rm310 portable ", -1},
        {std::string(" RM310\0PORTABLE ", 16), -1},
        {std::string(16, '\0'), -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LookupProductType(reinterpret_cast<const std::uint8_t*>(c.code.data())), c.type) << c.code;
    }
    TransferRecord transfer;
    // With 0x55 fill, reading the code as a C string only works if ApplyHexProductCode writes the
    // zero after the 16 bytes.
    transfer.productCode.fill(0x55);
    ApplyHexProductCode(transfer);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(transfer.productCode.data())), " RM310 PORTABLE ");
    EXPECT_EQ(LookupProductType(transfer.productCode), 1);
}

}  // namespace
}  // namespace tav
