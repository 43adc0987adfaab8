// The INI text and the file profile: reading like the platform's profile
// functions, writing that keeps every other byte.
#include <gtest/gtest.h>

#include "settings/ini_text.h"
#include "settings/profile.h"
#include "temp_folder.h"

namespace tav {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// value is compared only when found is true.
struct FindCase {
    const char* name;
    std::string text;
    const char* section;
    const char* key;
    bool found;
    const char* value;
};

// Section and key names match without regard to letter case; only the first matching section and
// the first matching key in it count, and a line starting with '[' but lacking ']' is not a
// header, so the lines after it stay in the current section.
TEST(IniFind, ReadsValuesAsTheProfileFunctionsDo) {
    const FindCase cases[] = {
        {"plain", "[Initialize]\r\nCOM_PORT=5\r\n", "Initialize", "COM_PORT", true, "5"},
        {"names ignore letter case", "[initialize]\nCom_Port=7\n", "INITIALIZE", "com_port", true, "7"},
        {"blanks around key and value", "[S]\n  KEY \t=  a b  \r\n", "S", "KEY", true, "a b"},
        {"blanks around the section name", "  [ S ]  \nK=1\n", "S", "K", true, "1"},
        {"quotes are stripped", "[S]\nK=\"quoted value\"\n", "S", "K", true, "quoted value"},
        {"single quotes too", "[S]\nK='x'\n", "S", "K", true, "x"},
        {"unmatched quote kept", "[S]\nK=\"x\n", "S", "K", true, "\"x"},
        {"empty value is present", "[S]\nK=\n", "S", "K", true, ""},
        {"value keeps later '='", "[S]\nK=a=b\n", "S", "K", true, "a=b"},
        {"first key counts", "[S]\nK=1\nK=2\n", "S", "K", true, "1"},
        {"first section counts", "[S]\nA=1\n[S]\nK=2\n", "S", "K", false, ""},
        {"key of another section", "[T]\nK=1\n[S]\nJ=2\n", "S", "K", false, ""},
        {"missing section", "[T]\nK=1\n", "S", "K", false, ""},
        {"key before any section", "K=1\n[S]\n", "S", "K", false, ""},
        {"line without '=' is no key", "[S]\nK\n", "S", "K", false, ""},
        {"last line without line end", "[S]\nK=9", "S", "K", true, "9"},
        {"header without ']' is no header", "[S]\n[T\nK=3\n", "S", "K", true, "3"},
        {"empty text", "", "S", "K", false, ""},
        {"UTF-8 byte-order mark before the first section", "\xEF\xBB\xBF[S]\r\nK=4\r\n", "S", "K", true, "4"},
    };
    for (const auto& c : cases) {
        // Preset to a non-empty text, so the empty-value case shows that IniFind really stores "".
        std::string value = "untouched";
        EXPECT_EQ(IniFind(c.text, c.section, c.key, value), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.name;
        }
    }
}

// Digits are read from the start and reading stops at the first other character, so a sign or "0x"
// gives 0; 4294967297 is 2^32 + 1 and wraps to 1.
TEST(IniParse, LeadingDecimalDigits) {
    const std::pair<const char*, int> cases[] = {
        {"38400", 38400}, {"5abc", 5}, {"abc", 0},  {"", 0},           {"-5", 0},
        {"007", 7},       {"1 2", 1},  {"0x10", 0}, {"4294967297", 1},  // wraps as 32 bits
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ParseLeadingDecimal(text), expected) << text;
}

struct SetCase {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

// New lines take the file's own line end (CR LF for empty text); a missing key goes after the
// section's last non-blank line; a replaced value keeps the line up to and including '=' but not
// the blanks after the old value.
TEST(IniSet, ChangesOnlyWhatItWrites) {
    const SetCase cases[] = {
        {"new text uses CR LF", "", "Initialize", "COM_PORT", "5", "[Initialize]\r\nCOM_PORT=5\r\n"},
        {"value replaced, rest of file kept",
         "; comment\r\n[Initialize]\r\nCOM_PORT=1\r\nBAUDRATE = 9600 \r\n\r\n[Other]\r\nx=y\r\n",
         "initialize", "com_port", "5",
         "; comment\r\n[Initialize]\r\nCOM_PORT=5\r\nBAUDRATE = 9600 \r\n\r\n[Other]\r\nx=y\r\n"},
        {"prefix up to '=' kept", "[S]\n  K = old  \n", "S", "K", "new", "[S]\n  K =new\n"},
        {"missing key after the section's last line, before blank lines", "[S]\nA=1\n\n[T]\nB=2\n", "S", "K",
         "v", "[S]\nA=1\nK=v\n\n[T]\nB=2\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[S]\nA=1\n", "S", "A", "2", "\xEF\xBB\xBF[S]\nA=2\n"},
        {"LF file gets LF lines", "[T]\nB=2\n", "S", "K", "v", "[T]\nB=2\n[S]\nK=v\n"},
        {"last line without line end", "[S]\r\nA=1", "S", "K", "v", "[S]\r\nA=1\r\nK=v\r\n"},
        {"missing section after text without line end", "[T]\nB=2", "S", "K", "v", "[T]\nB=2\n[S]\nK=v\n"},
        {"empty value", "[S]\r\nK=x\r\n", "S", "K", "", "[S]\r\nK=\r\n"},
        {"lone CR ending the text kept", "[S]\r\nK=1\r", "S", "K", "2", "[S]\r\nK=2\r"},
    };
    for (const auto& c : cases) {
        std::string text = c.before;
        // ASSERT stops the test if IniSet refuses, so the text comparison below always sees a
        // written result.
        ASSERT_TRUE(IniSet(text, c.section, c.key, c.value)) << c.name;
        EXPECT_EQ(text, c.after) << c.name;
        std::string value;
        // Each written text must also read back the written value.
        EXPECT_TRUE(IniFind(text, c.section, c.key, value)) << c.name;
        EXPECT_EQ(value, c.value) << c.name;
    }
}

// Refused: a value holding CR, LF or NUL, a key holding '=' or starting with '[', an empty section
// or key, and a section holding a line break; the text is left unchanged each time.
TEST(IniSet, RefusesWhatCannotBeOneLine) {
    const std::string before = "[S]\r\nK=1\r\n";
    const struct {
        const char* section;
        const char* key;
        std::string value;
    } refused[] = {
        {"S", "K", "two\nlines"}, {"S", "K", "cr\rhere"}, {"S", "K", std::string("nul\0x", 5)},
        {"S", "K=J", "1"},        {"S", "[K", "1"},       {"", "K", "1"},
        {"S", "", "1"},           {"S\nT", "K", "1"},
    };
    for (const auto& r : refused) {
        std::string text = before;
        EXPECT_FALSE(IniSet(text, r.section, r.key, r.value)) << r.key;
        EXPECT_EQ(text, before);
    }
}

// The default is used only when the file, section or key is missing; a present key gives its
// leading digits, so "12x" reads 12 and an empty value reads 0, not 3.
TEST(IniProfile, MissingFileSectionOrKeyGivesTheDefault) {
    TempFolder folder;
    IniProfile missing(folder.file("none.ini"));
    EXPECT_EQ(missing.ReadInt("Initialize", "COM_PORT", 1), 1);
    EXPECT_EQ(missing.ReadString("Initialize", "CURRENT_DIR", "dflt"), "dflt");

    WriteBytes(folder.file("TAV.ini"), "[Initialize]\r\nCOM_PORT=12x\r\nEMPTY=\r\n");
    IniProfile profile(folder.file("TAV.ini"));
    EXPECT_EQ(profile.ReadInt("Initialize", "COM_PORT", 1), 12);
    EXPECT_EQ(profile.ReadInt("Initialize", "EMPTY", 3), 0);  // present without digits
    EXPECT_EQ(profile.ReadInt("Initialize", "BAUDRATE", 38400), 38400);
    EXPECT_EQ(profile.ReadInt("Other", "COM_PORT", 4), 4);
    EXPECT_EQ(profile.ReadString("Initialize", "EMPTY", "dflt"), "");
}

// The first write creates the file with CR LF; in the hand-written LF file the new key follows
// LOGLEVEL, the existing key is matched whatever its letter case, and the byte-order mark, comment
// and trailing blank line stay as they were.
TEST(IniProfile, WriteCreatesTheFileAndKeepsOtherLinesByteForByte) {
    TempFolder folder;
    const std::string path = folder.file("TAV.ini");
    IniProfile profile(path);
    ASSERT_TRUE(profile.WriteString("RETURN_CODE", "LAST_RESULT", "0"));
    EXPECT_EQ(ReadBytes(path), "[RETURN_CODE]\r\nLAST_RESULT=0\r\n");

    const std::string odd =
        "\xEF\xBB\xBF; written by hand\n[Initialize]\nLOGLEVEL=2\n[RETURN_CODE]\nLAST_RESULT=0\n\n";
    WriteBytes(path, odd);
    ASSERT_TRUE(profile.WriteString("Initialize", "COM_PORT", "5"));
    ASSERT_TRUE(profile.WriteString("return_code", "last_result", "1"));
    EXPECT_EQ(ReadBytes(path),
              "\xEF\xBB\xBF; written by "
              "hand\n[Initialize]\nLOGLEVEL=2\nCOM_PORT=5\n[RETURN_CODE]\nLAST_RESULT=1\n\n");
}

// A folder at the file's path makes the write fail and stay in place.
TEST(IniProfile, UnreadableFileIsNeverReplaced) {
    TempFolder folder;
    // A folder where the file should be cannot be read as a file.
    std::filesystem::create_directory(folder.file("TAV.ini"));
    IniProfile profile(folder.file("TAV.ini"));
    EXPECT_FALSE(profile.WriteString("S", "K", "v"));
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("TAV.ini")));
}

}  // namespace
}  // namespace tav
