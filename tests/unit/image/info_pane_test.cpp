// The information pane text: rows per run mode, padding and closing asterisks.
#include "image/info_pane.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tav {
namespace {

// A frame line of 57 asterisks, the width every row is padded to when its value fits.
const std::string kFrame(57, '*');

// Builds the expected row: "** ", the label, a space and the value, padded with spaces to 55
// characters and closed with asterisks up to 57. For example, a 17-character label with "RM310"
// makes 26 characters, so 29 spaces are added, then "**". A 56-character row gets one "*". A row
// of 57 or more is neither padded nor cut.
std::string Row(const std::string& label, const std::string& value) {
    std::string row = "** " + label + " " + value;
    if (row.size() < 55) row.append(55 - row.size(), ' ');
    if (row.size() == 55) row += "**";
    if (row.size() == 56) row += "*";
    return row + "\n";
}

// Every header field is set. The product code keeps its leading and trailing spaces, and the rows
// built from it expect them shown unchanged.
FWFileContents Sample() {
    FWFileContents c;
    c.m_productName = "RM310";
    c.m_firmVersion = "Ver.1.02";
    c.m_checkSumText = "1A2B";
    c.m_fileName = "rm310.tav";
    c.m_chipName = "CHIP-A";
    std::memcpy(c.m_productCodeText.data(), " RM310 PORTABLE ", 16);
    std::memcpy(c.m_productAddressText.data(), "0x00001000", 10);
    return c;
}

// Normal, Dump and Shipping show only the three common rows. Manufacturing adds the file, chip,
// product code and address rows, and both extra rows come after those, Other 1 before Other 2.
TEST(InfoPane, RowsShownInEachRunMode) {
    const std::string common = kFrame + "\n" + Row("[PRODUCT NAME   ]", "RM310") +
                               Row("[FIRM VERSION   ]", "Ver.1.02") + Row("[CHECK SUM      ]", "1A2B");
    const std::string manufacturing =
        Row("[File Name      ]", "rm310.tav") + Row("[Chip Name      ]", "CHIP-A") +
        Row("[Product Code   ]", " RM310 PORTABLE ") + Row("[Product Address]", "0x00001000");
    for (RunMode mode : {Normal, Dump, Shipping}) {
        // Streaming the mode names the failing case.
        EXPECT_EQ(BuildInfoPaneText(Sample(), mode), common + kFrame + "\n") << mode;
    }
    EXPECT_EQ(BuildInfoPaneText(Sample(), Manufacturing), common + manufacturing + kFrame + "\n");

    FWFileContents withOther2 = Sample();
    withOther2.m_other2 = "second extra";
    EXPECT_EQ(BuildInfoPaneText(withOther2, Normal),
              common + Row("[Other 2        ]", "second extra") + kFrame + "\n");
    withOther2.m_other1 = "first extra";
    EXPECT_EQ(BuildInfoPaneText(withOther2, Manufacturing),
              common + manufacturing + Row("[Other 1        ]", "first extra") +
                  Row("[Other 2        ]", "second extra") + kFrame + "\n");
}

// A header text holding terminal controls cannot clear the screen, set the
// title or forge a row when the pane is printed: each control is escaped.
TEST(InfoPane, ControlCharactersInAHeaderAreShownEscaped) {
    // Each raw ESC, BEL or CR is expected as a backslash, "x" and two upper-case hex digits. The
    // row's padding is then counted on that escaped form, so ESC takes four columns.
    FWFileContents c = Sample();
    c.m_productName = "RM310\x1b[2J";
    c.m_firmVersion = "\x1b]0;title\x07";
    c.m_other1 = "x\r** [PRODUCT NAME   ] forged";
    const std::string text = BuildInfoPaneText(c, Normal);
    // No raw ESC, BEL or CR may survive anywhere in the pane, not only in the rows checked below.
    EXPECT_EQ(text.find_first_of("\x1b\x07\r"), std::string::npos) << text;
    EXPECT_NE(text.find(Row("[PRODUCT NAME   ]", "RM310\\x1B[2J")), std::string::npos) << text;
    EXPECT_NE(text.find(Row("[FIRM VERSION   ]", "\\x1B]0;title\\x07")), std::string::npos) << text;
    EXPECT_NE(text.find(Row("[Other 1        ]", "x\\x0D** [PRODUCT NAME   ] forged")), std::string::npos)
        << text;
}

// The rows stay even with empty values: "** ", the 17-character label and a space make 21
// characters, padded with 34 spaces to 55, then "**".
TEST(InfoPane, EmptyHeaderStillShowsTheFirstThreeRows) {
    EXPECT_EQ(BuildInfoPaneText(FWFileContents{}, Normal),
              kFrame + "\n" +
                  "** [PRODUCT NAME   ]                                   **\n"
                  "** [FIRM VERSION   ]                                   **\n"
                  "** [CHECK SUM      ]                                   **\n" +
                  kFrame + "\n");
}

TEST(InfoPane, LongValuesLoseTheirClosingAsterisks) {
    // The row's prefix is 21 characters. Value lengths 16, 34, 35 and 36 give rows of 37, 55, 56
    // and 57 characters. A 100-character value runs past the width and is not cut.
    const struct {
        std::size_t valueLength;
        std::string ending;
    } cases[] = {
        {16, std::string(18, ' ') + "**"},
        {34, "**"},  // 55 characters
        {35, "*"},   // 56 characters
        {36, ""},    // 57 characters
        {100, ""},
    };
    for (const auto& c : cases) {
        FWFileContents contents;
        contents.m_productName = std::string(c.valueLength, 'N');
        const std::string text = BuildInfoPaneText(contents, Normal);
        const std::string row = "** [PRODUCT NAME   ] " + contents.m_productName + c.ending + "\n";
        // Offset 58 skips the 57-asterisk frame and its newline, so the product name row is
        // compared.
        EXPECT_EQ(text.substr(58, row.size()), row) << c.valueLength;
    }
}

// The arrays are filled to their whole size with no terminating byte. The expected widths, 50 for
// the code and 21 for the address, are the sizes this test assumes. The 71-character code row gets
// no closing asterisks, while the address row still pads to 55.
TEST(InfoPane, FullFixedFieldsShowTheirWholeWidth) {
    FWFileContents c = Sample();
    std::memset(c.m_productCodeText.data(), 'P', c.m_productCodeText.size());
    std::memset(c.m_productAddressText.data(), 'A', c.m_productAddressText.size());
    const std::string text = BuildInfoPaneText(c, Manufacturing);
    EXPECT_NE(text.find("** [Product Code   ] " + std::string(50, 'P') + "\n"), std::string::npos);
    EXPECT_NE(text.find(Row("[Product Address]", std::string(21, 'A'))), std::string::npos);
}

}  // namespace
}  // namespace tav
