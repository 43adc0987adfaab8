// The container writer: what it packs, the reader loads back into the same
// blocks, with a CHECK SUM line that matches them.
#include "image/container_writer.h"

#include <gtest/gtest.h>

#include <set>

#include "image/hex_writer.h"
#include "image_test_util.h"

namespace tav {
namespace {

using test::DataBody;
using test::ScratchDir;

// Adds every data byte of every block, firmware and CEData alike, and keeps the low 16 bits, the
// value a loaded CHECK SUM must equal. For example, a running total of 0x12345 gives 0x2345.
unsigned SumOfBlocks(const TransferRecord& transfer) {
    unsigned sum = 0;
    for (const FirmBlock& block : transfer.blocks) {
        for (std::uint8_t b : block.blockData) sum += b;
    }
    return sum & 0xFFFF;
}

// Blocks as raw bytes, for whole-table comparisons.
std::vector<std::uint8_t> TableBytes(const std::vector<FirmBlock>& blocks, std::size_t count) {
    // The caller must pass a count no greater than blocks.size(), because the blocks are indexed
    // directly.
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < count; ++i) {
        bytes.insert(bytes.end(), blocks[i].blockData.begin(), blocks[i].blockData.end());
        // The block number follows its data, low byte first, so two tables compare equal only when
        // both their data and their numbering agree, in order.
        bytes.push_back(static_cast<std::uint8_t>(blocks[i].blockNo));
        bytes.push_back(static_cast<std::uint8_t>(blocks[i].blockNo >> 8));
    }
    return bytes;
}

// HEX file -> LoadHex -> Pack -> LoadContainer gives the same firmware blocks,
// and the CHECK SUM line covers firmware and CEData blocks.
TEST(ContainerWriter, PackedFileLoadsIntoTheSameBlocks) {
    ScratchDir dir;
    std::vector<std::uint8_t> data(70 * 1024);
    // Mixing in i / 256 stops the pattern from repeating every 256 bytes, so a shifted or swapped
    // block cannot compare equal by chance.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    const std::string hexPath = dir.File("fw.hex", FormatIntelHex(data.data(), data.size(), 5 * 1024, 16));
    FWFileInfo hex;
    ASSERT_EQ(hex.LoadHex(hexPath), 0);
    // The HEX image is built with false and the container with true; the comparison at the end
    // relies on both giving the same firmware blocks.
    hex.BuildBlocks(false);

    CEDataArea ce;
    // 70 records of 16 bytes make 1120 bytes of CEData, which the checks below expect as two
    // blocks, numbered 0x0300 and 0x0301.
    ce.m_startBlock = 0x0300;
    for (int i = 0; i < 70; ++i) {
        std::array<std::uint8_t, 16> record;
        record.fill(static_cast<std::uint8_t>(i));
        ce.m_records.push_back(record);
    }
    std::string error;
    ContainerWriter writer;
    const std::string tavPath = dir.Path("fw.tav");
    // On failure WriteFile fills error, and the assertion message prints it.
    ASSERT_TRUE(writer.WriteFile(tavPath, test::SampleHeader(), hex.m_contents.m_firmRecords, ce, error))
        << error;

    FWFileInfo container;
    ASSERT_EQ(container.LoadContainer(tavPath), 0);
    container.BuildBlocks(true);
    const auto& blocks = container.m_transfer.blocks;
    // The two extra blocks are the CEData area, which must come after every firmware block.
    ASSERT_EQ(blocks.size(), hex.m_transfer.blocks.size() + 2);
    // Only the first firmware-count blocks are compared, so the firmware blocks must come first
    // and in the HEX image's order.
    EXPECT_EQ(TableBytes(blocks, hex.m_transfer.blocks.size()),
              TableBytes(hex.m_transfer.blocks, hex.m_transfer.blocks.size()));
    EXPECT_EQ(blocks[blocks.size() - 2].blockNo, 0x0300);
    EXPECT_EQ(blocks.back().blockNo, 0x0301);
    // The checksum read from the file must cover the CEData blocks as well as the firmware.
    EXPECT_EQ(container.m_transfer.checkSum, SumOfBlocks(container.m_transfer));
    EXPECT_EQ(container.m_contents.m_productName, "RM310");
    // SampleHeader never sets m_other1, so it must read back as empty.
    EXPECT_EQ(container.m_contents.m_other1, "");
}

TEST(ContainerWriter, FreshKeysPerRecordAndReproducibleWithASeed) {
    RecordList records;
    for (int i = 0; i < 64; ++i)
        records.push_back(
            test::WithChecksum(DataBody(static_cast<std::uint16_t>(i * 16), test::Bytes(16, 0))));
    std::string first, second, error;
    // The same seed used twice must give identical text, so the writer's per-record keys depend on
    // the seed and not on time or any other outside state.
    ASSERT_TRUE(ContainerWriter(7).Pack(test::SampleHeader(), records, std::nullopt, first, error));
    ASSERT_TRUE(ContainerWriter(7).Pack(test::SampleHeader(), records, std::nullopt, second, error));
    EXPECT_EQ(first, second);
    // Identical records come out as different lines.
    std::set<std::string> lines;
    // Collection starts just after the 12-character "[FirmData]\r\n" marker, and each
    // CRLF-terminated line is one set entry. The loop expects every line, including the last, to
    // end in CRLF.
    std::size_t pos = first.find("[FirmData]\r\n") + 12;
    while (pos < first.size()) {
        const std::size_t end = first.find("\r\n", pos);
        lines.insert(first.substr(pos, end - pos));
        pos = end + 2;
    }
    // More than 50 distinct lines out of 64 records shows that the encoded lines vary.
    EXPECT_GT(lines.size(), 50u);
}

// Zeroing the count byte leaves the data bytes in place. Because this runs before WithChecksum,
// the record's checksum still matches.
ByteString ClaimingNoBytes(ByteString body) {
    body[0] = 0;
    return body;
}

// Records too long for a container line are split, also across a 64 KiB
// boundary of their segment, without changing the blocks; one that claims
// no bytes still lists its block.
TEST(ContainerWriter, SplitsLongRecordsWithoutChangingTheBlocks) {
    const RecordList records = {
        test::WithChecksum(test::SegmentBody(0x1000)),
        test::WithChecksum(DataBody(0xFFF0, test::Bytes(27, 0x30))),  // runs on to 0x2000B
        test::WithChecksum(DataBody(0x0010, test::Bytes(27, 0x60))),  // still in segment 0x1000
        test::WithChecksum(DataBody(0x0400, test::Bytes(26, 0x90))),
        test::WithChecksum(ClaimingNoBytes(DataBody(0x0C00, test::Bytes(26, 0x11)))),
    };
    FWFileInfo direct;
    direct.m_contents.m_firmRecords = records;
    // Blocks built straight from the records are the reference that the packed file must
    // reproduce.
    direct.BuildBlocks(false);

    ScratchDir dir;
    std::string error;
    ASSERT_TRUE(
        ContainerWriter(3).WriteFile(dir.Path("s.tav"), test::SampleHeader(), records, std::nullopt, error))
        << error;
    FWFileInfo packed;
    ASSERT_EQ(packed.LoadContainer(dir.Path("s.tav")), 0);
    // Loading back more records than were written shows that the writer split at least one record.
    EXPECT_GT(packed.m_contents.m_firmRecords.size(), records.size());
    packed.BuildBlocks(true);
    ASSERT_EQ(packed.m_transfer.blocks.size(), direct.m_transfer.blocks.size());
    EXPECT_EQ(TableBytes(packed.m_transfer.blocks, packed.m_transfer.blocks.size()),
              TableBytes(direct.m_transfer.blocks, direct.m_transfer.blocks.size()));
    EXPECT_EQ(packed.m_transfer.checkSum, direct.m_transfer.checkSum);
}

TEST(ContainerWriter, RefusesWhatTheReaderCouldNotReadBack) {
    const RecordList good = {test::WithChecksum(DataBody(0, {1}))};
    // Each call copies SampleHeader and applies one change, so each case breaks exactly one rule
    // and its failure can be attributed to that rule.
    auto with = [](auto change) {
        ContainerHeader h = test::SampleHeader();
        change(h);
        return h;
    };
    // The last case puts a segment base of 0x90000 in front of its data, beyond the 0x87000-byte
    // image space the HEX reader checks.
    const struct {
        const char* name;
        ContainerHeader header;
        RecordList records;
    } cases[] = {
        {"empty product name", with([](ContainerHeader& h) { h.m_productName.clear(); }), good},
        {"line break in a field", with([](ContainerHeader& h) { h.m_chipName = "a\nb"; }), good},
        {"product code over 50", with([](ContainerHeader& h) { h.m_productCode = std::string(51, 'c'); }),
         good},
        {"address over 21", with([](ContainerHeader& h) { h.m_productAddress = std::string(22, 'a'); }),
         good},
        {"marker as extra line", with([](ContainerHeader& h) { h.m_other1 = "[CEData]"; }), good},
        {"second extra line alone", with([](ContainerHeader& h) { h.m_other2 = "two"; }), good},
        {"record outside the image space",
         test::SampleHeader(),
         {test::WithChecksum(test::SegmentBody(0x9000)), test::WithChecksum(DataBody(0, {1}))}},
    };
    // Every case must both fail and explain itself; an empty error string counts as a failure of
    // the test.
    for (const auto& c : cases) {
        std::string text, error;
        EXPECT_FALSE(ContainerWriter(1).Pack(c.header, c.records, std::nullopt, text, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

}  // namespace
}  // namespace tav
