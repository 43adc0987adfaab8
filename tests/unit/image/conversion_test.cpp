// The conversion tool's rules: the HEX check agrees with the HEX reader and
// names the line, the fields keep the reader's limits, and a conversion
// writes a file the container reader loads into the HEX file's blocks, whose
// pane the preview showed beforehand.
#include "image/conversion.h"
#include "convkit/convkit_session.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "image/hex_writer.h"
#include "image/info_pane.h"
#include "image_test_util.h"
#include "settings/profile.h"

namespace tav {
namespace {

using test::DataBody;
using test::EofBody;
using test::HexLine;
using test::ScratchDir;
using test::SegmentBody;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every line, including the last, gets CRLF, as the HEX reader's line handling expects.
std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

TEST(Conversion, HexCheckNamesTheLineAndAgreesWithTheReader) {
    const std::string data = HexLine(DataBody(0x0100, {1, 2, 3, 4}));
    const std::string eof = HexLine(EofBody());
    std::string badSum = data;
    // Flipping only the last digit corrupts the checksum and nothing else.
    badSum.back() = badSum.back() == '0' ? '1' : '0';
    const struct {
        const char* name;
        std::string text;
        HexCheck::Kind kind;
        int line;
        const char* reason;
    } cases[] = {
        {"good", Lines({"; comment", data, eof}), HexCheck::Ok, 0, ""},
        {"short lines are passed over", Lines({":0001", data, eof}), HexCheck::Ok, 0, ""},
        {"checksum", Lines({data, "", badSum, eof}), HexCheck::Format, 3, "record checksum"},
        {"not a digit", Lines({data, ":04010000G1020304F1", eof}), HexCheck::Format, 2, "'G' in column 10"},
        {"odd digits", Lines({data, data + "0", eof}), HexCheck::Format, 2, "odd number"},
        {"long line", Lines({data, ":" + std::string(511, '0'), eof}), HexCheck::Format, 2,
         "longer than 511"},
        {"cut short", Lines({data}), HexCheck::Format, 0, "no end-of-file record"},
        {"count above data", Lines({HexLine({8, 0, 0, 0, 1, 2}), eof}), HexCheck::Format, 1, "carries 2"},
        {"outside the image", Lines({data, HexLine(SegmentBody(0x8700)), HexLine(DataBody(0, {1})), eof}),
         HexCheck::OutOfRange, 3, "image address 0x87000"},
        {"carriage return without a line feed", Lines({data}) + HexLine(EofBody()) + "\r", HexCheck::Format,
         2, "byte 0x0D in column 12"},
        {"after end of file", Lines({eof, HexLine(SegmentBody(0x8700)), HexLine(DataBody(0, {1}))}),
         HexCheck::Ok, 0, ""},
    };
    for (const auto& c : cases) {
        const HexCheck check = CheckHexText(c.text);
        EXPECT_EQ(check.kind, c.kind) << c.name << ": " << check.reason;
        EXPECT_EQ(check.line, c.line) << c.name;
        EXPECT_NE(check.reason.find(c.reason), std::string::npos) << c.name << ": " << check.reason;
        // Reasons tied to a line must begin with the line prefix; whole-file problems, such as a
        // missing end record, are not checked for a prefix.
        if (c.line > 0) {
            EXPECT_EQ(check.reason.rfind("line " + std::to_string(c.line) + " of the HEX file: ", 0), 0u)
                << c.name;
        }
        FWFileInfo image;
        // The HEX reader has no separate out-of-range result, so every kind other than Ok must
        // give kLoadFormatError.
        EXPECT_EQ(image.ReadHexBytes(c.text), c.kind == HexCheck::Ok ? kLoadOk : kLoadFormatError) << c.name;
    }
}

TEST(Conversion, FieldsKeepTheReadersLimits) {
    EXPECT_EQ(FieldLimit(ConvField::ProductCode), 50u);
    EXPECT_EQ(FieldLimit(ConvField::ProductAddress), 21u);
    EXPECT_EQ(FieldLimit(ConvField::ProductName), 511u);
    const struct {
        ConvField field;
        std::string value;
        const char* reason;  // "" when the value is fine
    } cases[] = {
        {ConvField::ProductAddress, std::string(21, '0'), ""},
        {ConvField::ProductAddress, std::string(22, '0'), "Product address: at most 21 characters (22 now)"},
        {ConvField::ProductCode, std::string(51, 'x'), "at most 50 characters"},
        {ConvField::FirmVersion, std::string(512, '1'), "at most 511 characters"},
        {ConvField::FirmVersion, "", "required"},
        {ConvField::ChipName, "FL\nASH", "without line breaks"},
        {ConvField::Other1, "", ""},
        {ConvField::Other1, "[FirmData]", "section marker"},
        {ConvField::Other2, "[CEData] ", ""},
        {ConvField::CeStart, "", ""},
        {ConvField::CeStart, "65535", ""},
        {ConvField::CeStart, "65536", "0 to 65535"},
        {ConvField::CeStart, "-1", "0 to 65535"},
    };
    for (const auto& c : cases) {
        const std::string reason = CheckField(c.field, c.value);
        // An empty expected reason means the value must pass with no message at all.
        if (*c.reason == '\0') {
            EXPECT_EQ(reason, "") << FieldLabel(c.field) << " " << c.value;
        } else {
            EXPECT_NE(reason.find(c.reason), std::string::npos) << FieldLabel(c.field) << ": " << reason;
        }
    }
    // DefaultFields must pass as they stand. CheckFields reports the first failing field, and a
    // second extra line given without a first one fails.
    ConversionFields f = DefaultFields();
    EXPECT_FALSE(CheckFields(f));
    f.other2 = "second";
    ASSERT_TRUE(CheckFields(f));
    EXPECT_EQ(CheckFields(f)->field, ConvField::Other2);
    f.other2.clear();
    f.ceFile = "ce.bin";
    ASSERT_TRUE(CheckFields(f));
    // An empty CeStart passes on its own but fails once a CE file is named, so the start block is
    // required only when there is CEData.
    EXPECT_EQ(CheckFields(f)->field, ConvField::CeStart);
}

TEST(Conversion, ProposedNamesAndKnownProducts) {
    // A V is put in front of the version unless it already starts with v, and spaces, slashes and
    // colons become underscores. An empty product name gives no proposal.
    EXPECT_EQ(ProposeOutputName("RM310", "1.10"), "RM310_V1.10.tav");
    EXPECT_EQ(ProposeOutputName("RM310", "v2.0"), "RM310_v2.0.tav");
    EXPECT_EQ(ProposeOutputName("RM 310/x", "1:0"), "RM_310_x_V1_0.tav");
    EXPECT_EQ(ProposeOutputName("", "1.00"), "");
    const std::vector<KnownProduct> products = KnownProducts();
    // The list has exactly two entries, and the product code keeps its surrounding spaces.
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0].name, "RM310");
    EXPECT_EQ(products[0].code, " RM310 PORTABLE ");
    EXPECT_EQ(products[1].name, "RM320");
}

ConversionFields FieldsFor(const ScratchDir& dir, const std::string& hex) {
    ConversionFields f = DefaultFields();
    f.hexPath = hex;
    f.firmVersion = "1.10";
    f.other1 = "first extra";
    // The output file name is the proposed name placed inside the scratch folder.
    f.outputPath = dir.Path(ProposeOutputName(f.productName, f.firmVersion));
    return f;
}

// The written file loads into the HEX file's blocks followed by the CEData
// area; its pane is the preview's; the same seed gives the same bytes.
TEST(Conversion, ConvertWritesAFileThatReadsBack) {
    ScratchDir dir;
    // 3172 bytes starting at 0x10000 cover addresses 65536 to 68707, which the preview counts as
    // four firmware blocks.
    std::vector<std::uint8_t> data(3 * 1024 + 100);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const std::string hexPath = dir.File("fw.hex", FormatIntelHex(data.data(), data.size(), 0x10000, 32));
    // The 40 bytes of CEData fit in one block, numbered from ceStart 500.
    std::string ce(40, '\x5A');
    ConversionFields f = FieldsFor(dir, hexPath);
    f.ceStart = "500";
    f.ceFile = dir.File("ce.bin", ce);

    const HexSource source = ReadHexSource(hexPath);
    ASSERT_EQ(source.check.kind, HexCheck::Ok) << source.check.reason;
    // The preview runs before anything is written. Its block count, checksum and pane text are
    // what the written file must reproduce.
    const ConversionPreview preview = PreviewConversion(f, source);
    ASSERT_TRUE(preview.ready) << preview.problem;
    EXPECT_EQ(preview.blocks, 4u + 1u);  // 3100 bytes from 0x10000: blocks 64 to 67; CEData: one block

    ContainerWriter writer(42);
    const ConversionResult r = Convert(f, writer);
    ASSERT_EQ(r.kind, ConversionResult::Written) << r.message;
    char sum[8];
    // The checksum appears as four upper-case hex digits, matching the format used in the result
    // message.
    std::snprintf(sum, sizeof sum, "%04X", preview.checkSum);
    EXPECT_EQ(r.message, "Written: " + f.outputPath + " \xE2\x80\x94 5 blocks, CHECK SUM " + sum);

    FWFileInfo back;
    ASSERT_EQ(back.LoadContainer(f.outputPath), kLoadOk);
    back.BuildBlocks(true);
    ASSERT_EQ(back.m_transfer.blocks.size(), 5u);
    // The firmware blocks must match the HEX source in both number and data. The fifth block is
    // the CEData block at 500.
    for (std::size_t i = 0; i < source.image.m_transfer.blocks.size(); ++i) {
        EXPECT_EQ(back.m_transfer.blocks[i].blockNo, source.image.m_transfer.blocks[i].blockNo);
        EXPECT_EQ(back.m_transfer.blocks[i].blockData, source.image.m_transfer.blocks[i].blockData);
    }
    EXPECT_EQ(back.m_transfer.blocks[4].blockNo, 500);
    EXPECT_EQ(back.m_transfer.checkSum, preview.checkSum);
    FWFileInfo header;
    ASSERT_EQ(header.LoadContainerHeader(f.outputPath), kLoadOk);
    // Reading only the header must give the same pane text that the preview showed.
    EXPECT_EQ(BuildInfoPaneText(header.m_contents, Manufacturing), preview.paneText);

    // Replaced in place with the same seed: byte for byte the same file.
    const std::string first = ReadAll(f.outputPath);
    // A fresh writer with the same seed overwrites the existing file. Identical bytes show the
    // output depends only on the fields and the seed.
    ContainerWriter again(42);
    ASSERT_EQ(Convert(f, again).kind, ConversionResult::Written);
    EXPECT_EQ(ReadAll(f.outputPath), first);
}

TEST(Conversion, ConvertSaysWhyNot) {
    ScratchDir dir;
    const std::string good = dir.File("good.hex", Lines({HexLine(DataBody(0, {1, 2})), HexLine(EofBody())}));
    const std::string bad =
        dir.File("bad.hex", Lines({HexLine(DataBody(0, {1, 2})), ":0200000001020", ":00000001FF"}));
    const struct {
        const char* name;
        std::string hex;
        std::string output;
        ConversionResult::Kind kind;
        const char* reason;
    } cases[] = {
        {"format", bad, dir.Path("o.tav"), ConversionResult::HexFormat, "line 2 of the HEX file: "},
        {"missing", dir.Path("none.hex"), dir.Path("o.tav"), ConversionResult::HexCannotOpen,
         "cannot be opened"},
        {"no folder", good, dir.Path("none/o.tav"), ConversionResult::NotWritable, "cannot be written"},
    };
    for (const auto& c : cases) {
        ConversionFields f = FieldsFor(dir, c.hex);
        f.outputPath = c.output;
        ContainerWriter writer(1);
        const ConversionResult r = Convert(f, writer);
        EXPECT_EQ(r.kind, c.kind) << c.name << ": " << r.message;
        EXPECT_EQ(r.message.rfind("Not written: ", 0), 0u) << c.name;
        EXPECT_NE(r.message.find(c.reason), std::string::npos) << c.name << ": " << r.message;
        EXPECT_FALSE(OutputExists(c.output)) << c.name;
    }
}

TEST(Conversion, LastValuesSurviveTheSettingsFile) {
    ScratchDir dir;
    // The settings file already holds CURRENT_DIR. Saving the conversion fields must leave that
    // key intact.
    IniProfile profile(dir.File("TAV.ini", "[Initialize]\r\nCURRENT_DIR=/x\r\n"));
    ConversionFields f = DefaultFields();
    f.hexPath = "/a b/fw.hex";
    f.other1 = "\"quoted\"";
    f.ceStart = "7";
    SaveLastFields(profile, f);
    const ConversionFields back = LoadLastFields(profile);
    // Every field, indexed from 0 up to ConvField::Count, must come back unchanged, including a
    // path with a space and a value with quotes.
    for (std::size_t i = 0; i < static_cast<std::size_t>(ConvField::Count); ++i)
        EXPECT_EQ(back[static_cast<ConvField>(i)], f[static_cast<ConvField>(i)]) << i;
    EXPECT_EQ(back.hexPath, f.hexPath);
    // The default product code must keep its leading and trailing spaces through the save and
    // load.
    EXPECT_EQ(back.productCode, " RM310 PORTABLE ");
    EXPECT_EQ(profile.ReadString("Initialize", "CURRENT_DIR", ""), "/x");
}

}  // namespace
}  // namespace tav
