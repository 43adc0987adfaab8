// The container reader: header states, sections, record checks and the
// limits on line lengths and record geometry.
#include <gtest/gtest.h>

#include <cctype>

#include "image/fw_file_info.h"
#include "image_test_util.h"

namespace tav {
namespace {

using test::DataBody;
using test::HeaderText;
using test::ScratchDir;

// Every test gets its own scratch folder, a writer built with 42, and a fresh image; Load and
// LoadHeader rewrite f.tav or h.tav with the given text before each load.
class ContainerReader : public ::testing::Test {
  protected:
    // One valid FirmData line (record mark included) for a data body.
    std::string FirmLine(HexRecord body) { return ":" + m_writer.ScrambleFirmRecord(body) + "\r\n"; }
    // A CE data line has no record mark, and its 16 body bytes count up from first.
    std::string CeLine(std::uint8_t first) {
        std::array<std::uint8_t, 16> body{};
        for (int i = 0; i < 16; ++i) body[i] = static_cast<std::uint8_t>(first + i);
        return m_writer.ScrambleCeRecord(body) + "\r\n";
    }
    int Load(const std::string& text) { return m_image.LoadContainer(m_dir.File("f.tav", text)); }
    int LoadHeader(const std::string& text) { return m_image.LoadContainerHeader(m_dir.File("h.tav", text)); }

    ScratchDir m_dir;
    ContainerWriter m_writer{42};
    FWFileInfo m_image;
};

TEST_F(ContainerReader, ReadsHeaderSectionsAndRecords) {
    const ByteString body = DataBody(0x0400, {1, 2, 3, 4});
    const std::string text = "\r\n" + HeaderText("1a2B") +
                             "\r\nextra one\r\nextra two\r\n\r\n[FirmData]\r\n" + FirmLine(body) + "\r\n" +
                             FirmLine(test::EofBody()) + "[CEData]\r\n00050000\r\n\r\n" + CeLine(0x40);
    ASSERT_EQ(Load(text), 0);
    const FWFileContents& c = m_image.m_contents;
    EXPECT_EQ(c.m_productName, "RM310");
    EXPECT_EQ(c.m_firmVersion, "Ver.1.02");
    EXPECT_EQ(c.m_checkSumText, "1a2B");
    EXPECT_EQ(c.m_fileName, "rm310.tav");
    EXPECT_EQ(c.m_chipName, "CHIP-A");
    EXPECT_EQ(FixedFieldText(c.m_productCodeText), " RM310 PORTABLE ");
    EXPECT_EQ(FixedFieldText(c.m_productAddressText), "0x00001000");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.m_productCode.data())), " RM310 PORTABLE ");
    EXPECT_EQ(c.m_other1, "extra one");
    EXPECT_EQ(c.m_other2, "extra two");
    ASSERT_EQ(m_image.m_firmLines.size(), 2u);
    ASSERT_EQ(c.m_firmRecords.size(), 2u);
    EXPECT_EQ(c.m_firmRecords[0], test::WithChecksum(body));
    ASSERT_EQ(c.m_ceRecords.size(), 2u);
    EXPECT_EQ(c.m_ceRecords[0], (ByteString{0x00, 0x05, 0x00, 0x00}));
    EXPECT_EQ(c.m_ceRecords[1], ByteString(test::Bytes(16, 0x40)));
}

// Header states: where the markers may stand and what each loader makes of it.
TEST_F(ContainerReader, HeaderStatesForBothLoaders) {
    const std::string nine = HeaderText() + "eight\r\nnine\r\n";
    const struct {
        const char* name;
        std::string text;
        int full;
        int header;
        const char* other1;
        const char* other2;
    } cases[] = {
        {"marker as line 8", HeaderText() + "[FirmData]\r\n", 0, 0, "", ""},
        {"CEData as line 9", HeaderText() + "eight\r\n[CEData]\r\n00000000\r\n", 0, 0, "eight", ""},
        {"tenth line not a marker", nine + "ten\r\n[FirmData]\r\n", -2, 0, "eight", "nine"},
        {"marker in other case", nine + "[firmdata]\r\n", -2, 0, "eight", "nine"},
        {"marker with a blank", nine + "[FirmData] \r\n", -2, 0, "eight", "nine"},
        {"no section at all", nine, 0, 0, "eight", "nine"},
        {"header ends early", "RM310\r\nVer\r\n", 0, 0, "", ""},
        {"empty file", "", 0, 0, "", ""},
        {"second FirmData marker is a data line", HeaderText() + "[FirmData]\r\n[FirmData]\r\n", -2, 0, "",
         ""},
        {"one-character FirmData line", HeaderText() + "[FirmData]\r\n:\r\n", -2, 0, "", ""},
        {"FirmData marker as CEData start record", HeaderText() + "[CEData]\r\n[FirmData]\r\n", 0, 0, "", ""},
        {"CEData start record too short", HeaderText() + "[CEData]\r\n000000\r\n", -2, 0, "", ""},
        {"CEData data record too short",
         HeaderText() + "[CEData]\r\n00000000\r\n" + std::string(38, '0') + "\r\n", -2, 0, "", ""},
    };
    // Both loads run over the same text, and the extra lines are checked after the header load,
    // the later of the two.
    for (const auto& c : cases) {
        EXPECT_EQ(Load(c.text), c.full) << c.name;
        ASSERT_EQ(LoadHeader(c.text), c.header) << c.name;
        EXPECT_EQ(m_image.m_contents.m_other1, c.other1) << c.name;
        EXPECT_EQ(m_image.m_contents.m_other2, c.other2) << c.name;
        // Even after a successful load the line lists are empty once the header load has run.
        EXPECT_TRUE(m_image.m_firmLines.empty() && m_image.m_ceLines.empty()) << c.name;
    }
}

// Each bad line differs from good in one place: the last hex digit breaks the record checksum, the
// third digit from the end breaks the scramble sum, and the index byte set to its own position is
// refused.
TEST_F(ContainerReader, RecordsThatFailTheirChecks) {
    const ByteString body = DataBody(0x0000, {0x11, 0x22});
    std::string good = m_writer.ScrambleFirmRecord(body);
    auto flipLast = [](std::string text) {
        text.back() = text.back() == '0' ? '1' : '0';
        return text;
    };
    // The index byte (4th from the end) pointing at itself.
    ByteString bytes = DecodeHexText(good);
    // bytes.size() - 4 is both the position of the index byte and the value written into it.
    bytes[bytes.size() - 4] = static_cast<std::uint8_t>(bytes.size() - 4);
    const std::string indexAtItself = HexText(bytes.data(), bytes.size());
    std::string sumWrong = good;
    sumWrong[sumWrong.size() - 3] = sumWrong[sumWrong.size() - 3] == '0' ? '1' : '0';
    std::string lower = good;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    ASSERT_NE(lower, good);  // the line holds letters A-F
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"record checksum", flipLast(good)},
        {"scramble sum", sumWrong},
        {"index byte at itself", indexAtItself},
        {"five bytes", "0000000000"},
    };
    // The untouched line loads, so each failure below comes from its single change.
    ASSERT_EQ(Load(HeaderText() + "[FirmData]\r\n:" + good + "\r\n"), 0);
    for (const auto& c : cases) {
        EXPECT_EQ(Load(HeaderText() + "[FirmData]\r\n:" + c.line + "\r\n"), -2) << c.name;
    }
    // Lower-case hex digits are refused even though they name the same bytes.
    EXPECT_EQ(Load(HeaderText() + "[FirmData]\r\n:" + lower + "\r\n"), -2) << "lower case";
}

TEST_F(ContainerReader, CannotOpenLeavesTheRecordUntouched) {
    ASSERT_EQ(Load(HeaderText() + "eight\r\n"), 0);
    EXPECT_EQ(m_image.LoadContainer(m_dir.Path("missing.tav")), -1);
    EXPECT_EQ(m_image.LoadContainerHeader(m_dir.Path("missing.tav")), -1);
    EXPECT_EQ(m_image.m_contents.m_other1, "eight");
}

// The header read looks at the start of the file first; a header spread
// further by empty lines is still read whole, the same as by the full load.
TEST_F(ContainerReader, HeaderPaddedPastTheFirstPartOfTheFile) {
    // Each bare newline is an empty line that both loaders skip, so the header lines end up far
    // apart in the file.
    const std::string padding(100000, '\n');
    const std::string text = "RM310\r\n" + padding + "Ver.1.02\r\n" + padding + "0000\r\nrm310.tav\r\n" +
                             "CHIP-A\r\n RM310 PORTABLE \r\n0x1000\r\n" + padding + "extra one\r\n" + padding;
    ASSERT_EQ(LoadHeader(text + "extra two\r\nnot a marker\r\n"), 0);
    EXPECT_EQ(m_image.m_contents.m_firmVersion, "Ver.1.02");
    EXPECT_EQ(m_image.m_contents.m_other1, "extra one");
    EXPECT_EQ(m_image.m_contents.m_other2, "extra two");
    // The first 30 characters hold only the name line and newlines, so the name is read and the
    // version stays empty.
    ASSERT_EQ(LoadHeader(text.substr(0, 30)), 0);  // a file that ends inside the header
    EXPECT_EQ(m_image.m_contents.m_firmVersion, "");
    EXPECT_EQ(m_image.m_contents.m_productName, "RM310");
}

// A header load does not clear m_transfer: the block built from address 0x800 (block 2) is still
// there afterwards.
TEST_F(ContainerReader, HeaderReadKeepsThePreviousBlockTable) {
    ASSERT_EQ(Load(HeaderText() + "[FirmData]\r\n" + FirmLine(DataBody(0x800, {1}))), 0);
    m_image.BuildBlocks(true);
    ASSERT_EQ(m_image.m_transfer.blocks.size(), 1u);
    ASSERT_EQ(LoadHeader(HeaderText()), 0);
    EXPECT_EQ(m_image.m_transfer.blocks.size(), 1u);
    EXPECT_EQ(m_image.m_transfer.blocks[0].blockNo, 2);
}

TEST_F(ContainerReader, ShortProductCodeLineEndsInZeroBytes) {
    ASSERT_EQ(Load("a\r\nb\r\nc\r\nd\r\ne\r\nRM310\r\nf\r\n"), 0);
    const auto& code = m_image.m_contents.m_productCode;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(code.data()), 5), "RM310");
    for (std::size_t i = 5; i < code.size(); ++i) EXPECT_EQ(code[i], 0) << i;
}

// Line 6 over 50 and line 7 over 21 characters keep what fits.
TEST_F(ContainerReader, LongProductCodeAndAddressLinesKeepTheirFieldWidth) {
    const std::string code(60, 'C');
    const std::string address = "ADDRESS-0123456789-XYZ-tail";
    ASSERT_EQ(LoadHeader("a\r\nb\r\nc\r\nd\r\ne\r\n" + code + "\r\n" + address + "\r\nother\r\n"), 0);
    // The 60-character code keeps 50 characters and the 27-character address keeps 21, and the
    // next line is still read as m_other1.
    EXPECT_EQ(FixedFieldText(m_image.m_contents.m_productCodeText), code.substr(0, 50));
    EXPECT_EQ(FixedFieldText(m_image.m_contents.m_productAddressText), address.substr(0, 21));
    EXPECT_EQ(m_image.m_contents.m_other1, "other");
}

// A line over 511 characters is a format error for both loaders and
// never stalls them; 511 characters (with or without CR) are fine.
TEST_F(ContainerReader, LinesOver511CharactersAreFormatErrors) {
    // 511 characters pass whether the line ends in CR LF or in LF alone; 512 fail.
    const std::string ok(511, 'x');
    const std::string longLine(512, 'x');
    EXPECT_EQ(Load(ok + "\r\n" + ok + "\n"), 0);
    EXPECT_EQ(m_image.m_contents.m_productName, ok);
    EXPECT_EQ(Load(longLine + "\r\n"), -2);
    EXPECT_EQ(LoadHeader("a\r\n" + longLine), -2);
    // A 100000-character data line with no line end fails the same way as a long header line.
    EXPECT_EQ(Load(HeaderText() + "[FirmData]\r\n:" + std::string(100000, '0')), -2);
    // After the header the header loader reads no further.
    EXPECT_EQ(LoadHeader(HeaderText() + "[FirmData]\r\n" + longLine + "\r\n"), 0);
}

// A section line whose stored text exceeds 64 characters is a format error.
TEST_F(ContainerReader, SectionTextOver64CharactersIsAFormatError) {
    // The ":" mark is not counted, so 64 zeros after it are exactly at the limit.
    const std::string firm64 = ":" + std::string(64, '0');
    const std::string ce64(64, '0');
    // 64 characters pass (all zeros happen to be a valid empty data record).
    EXPECT_EQ(Load(HeaderText() + "[FirmData]\r\n" + firm64 + "\r\n"), 0);
    ASSERT_EQ(Load(HeaderText() + "[CEData]\r\n" + ce64 + "\r\n"), 0);
    // 64 hex characters decode to 32 bytes.
    EXPECT_EQ(m_image.m_contents.m_ceRecords[0].size(), 32u);
    EXPECT_EQ(Load(HeaderText() + "[CEData]\r\n" + ce64 + "0\r\n"), -2);
    // A failed load leaves no section lines behind.
    EXPECT_EQ(m_image.m_ceLines.size(), 0u);
    EXPECT_EQ(Load(HeaderText() + "[FirmData]\r\n" + firm64 + "0\r\n"), -2);
    EXPECT_EQ(m_image.m_firmLines.size(), 0u);
}

// Each record's place in the image space is checked once it is decoded.
TEST_F(ContainerReader, RecordsOutsideTheImageSpaceAreFormatErrors) {
    // The segment sets the base to 0x80000, so the image space ends at 0x87000: 16 bytes at 0x6FF0
    // end exactly there, and at 0x6FF1 they run one byte past it.
    const ByteString segment = test::SegmentBody(0x8000);  // base 0x80000
    const ByteString atEnd = DataBody(0x6FF0, test::Bytes(16, 0));
    const ByteString pastEnd = DataBody(0x6FF1, test::Bytes(16, 0));
    ByteString claimsMore = DataBody(0x0000, {1, 2});
    // The length byte says 3 data bytes while the body holds 2, and the reader refuses that
    // record.
    claimsMore[0] = 3;
    EXPECT_EQ(Load(HeaderText() + "[FirmData]\r\n" + FirmLine(segment) + FirmLine(atEnd)), 0);
    EXPECT_EQ(Load(HeaderText() + "[FirmData]\r\n" + FirmLine(segment) + FirmLine(pastEnd)), -2);
    EXPECT_EQ(Load(HeaderText() + "[FirmData]\r\n" + FirmLine(claimsMore)), -2);
    // Past the end-of-file record nothing is placed, so nothing is checked.
    EXPECT_EQ(Load(HeaderText() + "[FirmData]\r\n" + FirmLine(test::EofBody()) + FirmLine(segment) +
                   FirmLine(pastEnd)),
              0);
}

}  // namespace
}  // namespace tav
