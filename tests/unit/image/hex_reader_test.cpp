// The HEX reader: which lines it keeps, and the format errors it finds
// (checksum, characters, lengths, a missing end record, record geometry).
// Every text goes through both the path loader and the reader over bytes.
#include <gtest/gtest.h>

#include "image/fw_file_info.h"
#include "image_test_util.h"

namespace tav {
namespace {

using test::DataBody;
using test::HexLine;
using test::ScratchDir;

const std::string kEnd = HexLine(test::EofBody()) + "\r\n";

class HexReader : public ::testing::Test {
  protected:
    // Loads the text from a file; the reader over the same bytes must agree.
    int Load(const std::string& text) {
        const int fromFile = m_image.LoadHex(m_dir.File("f.hex", text));
        FWFileInfo fromBytes;
        EXPECT_EQ(fromBytes.ReadHexBytes(text), fromFile);
        EXPECT_TRUE(fromBytes.m_contents.m_firmRecords == m_image.m_contents.m_firmRecords);
        return fromFile;
    }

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

// A file cut short loses its end-of-file record; without one the file
// is a format error, however much of it is there.
TEST_F(HexReader, WithoutAnEndRecordIsAFormatError) {
    const std::string data = HexLine(DataBody(0x0010, {0xAA, 0xBB})) + "\r\n";
    const struct {
        const char* name;
        std::string text;
        int result;
    } cases[] = {
        {"empty file", "", -2},
        {"no record lines", "nothing here\n\n", -2},
        {"data only", data + data, -2},
        {"cut inside the end record", data + kEnd.substr(0, 6), -2},
        {"end record only", kEnd, 0},
        {"end record without a line end", data + kEnd.substr(0, kEnd.size() - 2), 0},
        {"end record first", kEnd + data, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Load(c.text), c.result) << c.name;
    }
}

TEST_F(HexReader, CannotOpenLeavesTheRecordUntouched) {
    ASSERT_EQ(Load(HexLine(DataBody(0, {1})) + "\n" + kEnd), 0);
    EXPECT_EQ(m_image.LoadHex(m_dir.Path("missing.hex")), -1);
    EXPECT_EQ(m_image.m_contents.m_firmRecords.size(), 2u);
}

// Lower-case digits decode to their true values.
TEST_F(HexReader, LowerCaseDigitsDecodeToTheirValues) {
    std::string line = HexLine(DataBody(0xABCD, {0xEF, 0x0A}));
    for (char& c : line) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    ASSERT_EQ(Load(line + "\n" + kEnd), 0);
    EXPECT_EQ(m_image.m_contents.m_firmRecords[0], test::WithChecksum(DataBody(0xABCD, {0xEF, 0x0A})));
}

// A wrong Intel checksum, a character that is not a hexadecimal digit
// and lines over 511 characters are format errors. A record may carry up to
// 250 data bytes (a 511-character line), as HEX files from toolchains do.
TEST_F(HexReader, MalformedRecordsAreFormatErrors) {
    const std::string good = HexLine(DataBody(0x0000, {0x11, 0x22, 0x33}));
    std::string badSum = good;
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    std::string notHex = good;
    notHex[5] = 'G';
    const std::string thirtyTwo = HexLine(DataBody(0x0000, test::Bytes(32, 1)));  // 75 characters
    const std::string most = HexLine(DataBody(0x0000, test::Bytes(250, 1)));      // 511 characters
    const std::string tooMany = HexLine(DataBody(0x0000, test::Bytes(251, 1)));   // 513 characters
    ByteString claims251 = DataBody(0x0000, test::Bytes(250, 1));
    claims251[0] = 251;
    const struct {
        const char* name;
        std::string text;
        int result;
    } cases[] = {
        {"good", good + "\n" + kEnd, 0},
        {"wrong checksum", good + "\n" + badSum + "\n" + kEnd, -2},
        {"wrong checksum after the end record", kEnd + badSum + "\n", -2},
        {"not a hex digit", notHex + "\n" + kEnd, -2},
        {"trailing blank", good + " \n" + kEnd, -2},
        {"odd digit count", good + "0\n" + kEnd, -2},
        {"32 data bytes", thirtyTwo + "\r\n" + kEnd, 0},
        {"250 data bytes", most + "\r\n" + kEnd, 0},
        {"251 data bytes", tooMany + "\r\n" + kEnd, -2},
        {"claims 251, carries 250", HexLine(claims251) + "\r\n" + kEnd, -2},
        {"511-character comment", std::string(511, 'x') + "\r\n" + good + "\n" + kEnd, 0},
        {"512-character comment", std::string(512, 'x') + "\r\n" + good + "\n" + kEnd, -2},
        {"huge line", std::string(1 << 20, ';') + "\n" + kEnd, -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Load(c.text), c.result) << c.name;
    }
}

// Data records outside the 0x87000-byte image space, running past its
// end or claiming more bytes than they carry, and address values wider than
// 32 bits, are format errors; checked the way the builder walks the records.
// Extended linear address records (type 4) place data as segment records
// (type 2) do; the later of the two sets the base.
TEST_F(HexReader, RecordGeometryOutsideTheImageSpace) {
    const std::string seg8000 = HexLine(test::SegmentBody(0x8000));    // base 0x80000
    const std::string linear8 = HexLine(test::LinearBody(0x0008));     // base 0x80000
    const std::string linearHigh = HexLine(test::LinearBody(0x8000));  // base 0x80000000
    ByteString claimsMore = DataBody(0x0100, {1, 2});
    claimsMore[0] = 3;
    const ByteString wideSegment = {5, 0, 0, 2, 0x01, 0x00, 0x00, 0x00, 0x00};
    const ByteString wideButSmall = {5, 0, 0, 2, 0x00, 0x00, 0x00, 0x10, 0x00};
    ByteString shortSegment = {4, 0, 0, 2, 0x10};  // claims 4, carries 1: only that byte counts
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
        {"start address records are ignored",
         HexLine({4, 0, 0, 3, 0x12, 0x34, 0x56, 0x78}) + "\n" + HexLine({4, 0, 0, 5, 0x80, 0, 0, 0}) + "\n" +
             HexLine(DataBody(0, {1})),
         0},
        {"linear: last byte of the space", linear8 + "\n" + HexLine(DataBody(0x6FFF, {1})), 0},
        {"linear: past the end", linear8 + "\n" + HexLine(DataBody(0x7000, {1})), -2},
        {"linear at 0x80000000", linearHigh + "\n" + HexLine(DataBody(0, {1})), -2},
        {"linear, then a segment",
         linearHigh + "\n" + HexLine(test::SegmentBody(0)) + "\n" + HexLine(DataBody(0, {1})), 0},
        {"segment, then linear",
         seg8000 + "\n" + HexLine(test::LinearBody(0)) + "\n" + HexLine(DataBody(0x7000, {1})), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Load(c.text + "\n" + kEnd), c.result) << c.name;
    }
}

}  // namespace
}  // namespace tav
