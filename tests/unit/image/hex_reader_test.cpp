// The HEX reader: which lines it keeps, and the format errors it finds
// (checksum, characters, lengths, record geometry).
#include <gtest/gtest.h>

#include "image/fw_file_info.h"
#include "image_test_util.h"

namespace tav {
namespace {

using test::DataBody;
using test::HexLine;
using test::ScratchDir;

class HexReader : public ::testing::Test {
  protected:
    int Load(const std::string& text) { return m_image.LoadHex(m_dir.File("f.hex", text)); }

    ScratchDir m_dir;
    FWFileInfo m_image;
};

TEST_F(HexReader, KeepsRecordLinesAndSkipsTheRest) {
    const std::string data = HexLine(DataBody(0x0010, {0xAA, 0xBB}));
    const std::string text = "comment line\r\n\r\n" + data + "\r\n:0102\r\n:\n  :00000001FF\n" +
                             HexLine(test::EofBody()) + "\n" + HexLine(DataBody(0x0020, {1})) + "\n:00000000";
    ASSERT_EQ(Load(text), 0);
    ASSERT_EQ(m_image.m_firmLines.size(), 4u);
    EXPECT_EQ(m_image.m_firmLines[0].m_text, data.substr(1));
    EXPECT_EQ(m_image.m_firmLines[3].m_text, "00000000");  // four bytes are enough
    const auto& records = m_image.m_contents.m_firmRecords;
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], test::WithChecksum(DataBody(0x0010, {0xAA, 0xBB})));
    EXPECT_EQ(records[2], test::WithChecksum(DataBody(0x0020, {1})));  // after the end record: still read
    EXPECT_TRUE(m_image.m_contents.m_ceRecords.empty());
    EXPECT_EQ(m_image.m_contents.m_productCode[0], 0);
}

TEST_F(HexReader, NoRecordLinesLoadsEmpty) {
    EXPECT_EQ(Load("nothing here\n\n"), 0);
    EXPECT_TRUE(m_image.m_contents.m_firmRecords.empty());
    EXPECT_EQ(Load(""), 0);
}

TEST_F(HexReader, CannotOpenLeavesTheRecordUntouched) {
    ASSERT_EQ(Load(HexLine(DataBody(0, {1}))), 0);
    EXPECT_EQ(m_image.LoadHex(m_dir.Path("missing.hex")), -1);
    EXPECT_EQ(m_image.m_contents.m_firmRecords.size(), 1u);
}

// Mend: lower-case digits decode to their true values.
TEST_F(HexReader, LowerCaseDigitsDecodeToTheirValues) {
    std::string line = HexLine(DataBody(0xABCD, {0xEF, 0x0A}));
    for (char& c : line) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    ASSERT_EQ(Load(line + "\n"), 0);
    EXPECT_EQ(m_image.m_contents.m_firmRecords[0], test::WithChecksum(DataBody(0xABCD, {0xEF, 0x0A})));
}

// Mends: a wrong Intel checksum, a character that is not a hexadecimal digit,
// record text over 64 characters and lines over 511 characters are format errors.
TEST_F(HexReader, MalformedRecordsAreFormatErrors) {
    const std::string good = HexLine(DataBody(0x0000, {0x11, 0x22, 0x33}));
    std::string badSum = good;
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    std::string notHex = good;
    notHex[5] = 'G';
    const std::string twentySeven = HexLine(DataBody(0x0000, test::Bytes(27, 1)));  // 64 characters
    const std::string twentyEight = HexLine(DataBody(0x0000, test::Bytes(28, 1)));  // 66 characters
    const struct {
        const char* name;
        std::string text;
        int result;
    } cases[] = {
        {"good", good + "\n", 0},
        {"wrong checksum", good + "\n" + badSum + "\n", -2},
        {"wrong checksum after the end record", HexLine(test::EofBody()) + "\n" + badSum + "\n", -2},
        {"not a hex digit", notHex + "\n", -2},
        {"trailing blank", good + " \n", -2},
        {"odd digit count", good + "0\n", -2},
        {"27 data bytes", twentySeven + "\r\n", 0},
        {"28 data bytes", twentyEight + "\r\n", -2},
        {"511-character comment", std::string(511, 'x') + "\r\n" + good, 0},
        {"512-character comment", std::string(512, 'x') + "\r\n" + good, -2},
        {"huge line", std::string(1 << 20, ';'), -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Load(c.text), c.result) << c.name;
    }
}

// Mend: data records outside the 0x87000-byte image space, running past its
// end or claiming more bytes than they carry, and segment values wider than
// 32 bits, are format errors; checked the way the builder walks the records.
TEST_F(HexReader, RecordGeometryOutsideTheImageSpace) {
    const std::string seg8000 = HexLine(test::SegmentBody(0x8000));  // base 0x80000
    HexRecord claimsMore = DataBody(0x0100, {1, 2});
    claimsMore[0] = 3;
    const HexRecord wideSegment = {5, 0, 0, 2, 0x01, 0x00, 0x00, 0x00, 0x00};
    const HexRecord wideButSmall = {5, 0, 0, 2, 0x00, 0x00, 0x00, 0x10, 0x00};
    HexRecord shortSegment = {4, 0, 0, 2, 0x10};  // claims 4, carries 1: only that byte counts
    const struct {
        const char* name;
        std::string text;
        int result;
    } cases[] = {
        {"last byte of the space", seg8000 + "\n" + HexLine(DataBody(0x6FFF, {1})), 0},
        {"runs past the end", seg8000 + "\n" + HexLine(DataBody(0x6FFF, {1, 2})), -2},
        {"starts past the end", seg8000 + "\n" + HexLine(DataBody(0x7000, {})), -2},
        {"empty record inside", seg8000 + "\n" + HexLine(DataBody(0x6FFF, {})), 0},
        {"claims more than it carries", HexLine(claimsMore), -2},
        {"segment wider than 32 bits", HexLine(wideSegment), -2},
        {"five segment bytes that fit", HexLine(wideButSmall) + "\n" + HexLine(DataBody(0x0000, {1})), 0},
        {"segment far out, then data", HexLine(test::SegmentBody(0xF000)) + "\n" + HexLine(DataBody(0, {1})),
         -2},
        {"short segment record", HexLine(shortSegment) + "\n" + HexLine(DataBody(0, {1})), 0},
        {"outside, but after the end record",
         HexLine(test::EofBody()) + "\n" + seg8000 + "\n" + HexLine(DataBody(0x7000, {1})), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Load(c.text), c.result) << c.name;
    }
}

}  // namespace
}  // namespace tav
