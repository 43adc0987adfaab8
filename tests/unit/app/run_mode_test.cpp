// Run modes: the command-line switch, the access check over a scripted
// prompt, and the version text.
#include "app/run_mode.h"
#include "access/access_check.h"
#include "app/version_text.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <optional>

#include "access/access_code_store.h"
#include "access/secret_input.h"
#include "build_version.h"
#include "settings/settings.h"
#include "temp_folder.h"

namespace tav {
namespace {

using test::TempFolder;
using test::WriteBytes;

// The switch must be the whole tail, and only letter case is ignored. Anything else gives Normal:
// a trailing blank or word, a second switch, a longer word, a missing or different lead character,
// or a byte outside ASCII in place of a letter.
TEST(RunModeSwitch, WholeTailOnlyLetterCaseIgnored) {
    const std::pair<const char*, RunMode> cases[] = {
        {"-MANU", Manufacturing}, {"-DUMP", Dump},        {"-SHIP", Shipping},     {"-ship", Shipping},
        {"-Manu", Manufacturing}, {"", Normal},           {"-SHIP x", Normal},     {"-SHIP ", Normal},
        {"-SHIPPING", Normal},    {"-MANU-DUMP", Normal}, {"-MANU -DUMP", Normal}, {"MANU", Normal},
        {"/SHIP", Normal},        {"x -SHIP", Normal},    {"-\xC4UMP", Normal},
    };
    for (const auto& [tail, mode] : cases) EXPECT_EQ(ParseRunModeSwitch(tail), mode) << '"' << tail << '"';
}

// CommandLineTail joins the arguments after the program name with one blank. So "-ship" plus "x"
// becomes "-ship x", which no longer matches, and a command line with only the program name gives
// an empty tail and Normal.
TEST(RunModeSwitch, TailFromArguments) {
    const char* one[] = {"tav", "-ship"};
    const char* two[] = {"tav", "-ship", "x"};
    const char* none[] = {"tav"};
    EXPECT_EQ(ParseRunModeSwitch(CommandLineTail(2, one)), Shipping);
    EXPECT_EQ(ParseRunModeSwitch(CommandLineTail(3, two)), Normal);
    EXPECT_EQ(CommandLineTail(3, two), "-ship x");
    EXPECT_EQ(ParseRunModeSwitch(CommandLineTail(1, none)), Normal);
}

TEST(RunModeSwitch, TitleSuffixes) {
    EXPECT_STREQ(RunModeTitleSuffix(Normal), "");
    EXPECT_STREQ(RunModeTitleSuffix(Manufacturing), " (M)");
    EXPECT_STREQ(RunModeTitleSuffix(Dump), " (D)");
    EXPECT_STREQ(RunModeTitleSuffix(Shipping), " (SHIP)");
    // A code outside the four modes gets the same empty suffix as Normal.
    EXPECT_STREQ(RunModeTitleSuffix(7), "");
}

// Answers from a script: a text for OK, nothing for Cancel.
class ScriptedPrompt : public AccessPrompt {
  public:
    explicit ScriptedPrompt(std::deque<std::optional<std::string>> answers) : m_answers(std::move(answers)) {}
    // Each Ask takes the next scripted answer, and an empty optional or an exhausted script
    // answers as Cancel. shown counts every call, including those that cancel.
    bool Ask(std::string& text) override {
        ++shown;
        // The check must hand each prompt an empty text, so a wrong code from an earlier attempt
        // is never offered again.
        EXPECT_TRUE(text.empty());
        if (m_answers.empty()) return false;
        auto answer = m_answers.front();
        m_answers.pop_front();
        if (!answer) return false;
        text = *answer;
        return true;
    }
    int shown = 0;

  private:
    std::deque<std::optional<std::string>> m_answers;
};

class AccessCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        // Codes are stored at the lowest hash cost, so each of the many comparisons below costs
        // little.
        if (!AccessCodeStore::HashingAvailable()) GTEST_SKIP() << "built without password hashing";
        m_store = AccessCodeStore(m_folder.file("TAV.access"));
        ASSERT_TRUE(m_store.Set(Manufacturing, "Right Code Mnf", AccessCodeStore::HashCost::Minimum));
        ASSERT_TRUE(m_store.Set(Dump, "Dump Code", AccessCodeStore::HashCost::Minimum));
    }
    TempFolder m_folder;
    AccessCodeStore m_store;
};

// Normal, Shipping and any other code are granted without a prompt. Manufacturing and Dump allow
// at most three attempts, and Cancel or OK with empty text ends at once with Normal. In "dump:
// three wrong" the right fourth answer is never asked for, so shown stays 3. Codes compare
// exactly, and a mode's code opens only that mode.
TEST_F(AccessCheck, Steps) {
    using A = std::deque<std::optional<std::string>>;
    const std::optional<std::string> cancel;
    const struct {
        const char* name;
        int requested;
        A answers;
        RunMode granted;
        int shown;
    } cases[] = {
        {"normal asks nothing", Normal, {}, Normal, 0},
        {"shipping asks nothing", Shipping, {}, Shipping, 0},
        {"unknown code is normal", 9, {}, Normal, 0},
        {"negative code is normal", -1, {}, Normal, 0},
        {"right code first time", Manufacturing, {"Right Code Mnf"}, Manufacturing, 1},
        {"dump: two wrong then right", Dump, {"bad", "worse", "Dump Code"}, Dump, 3},
        {"dump: three wrong", Dump, {"a", "b", "c", "Dump Code"}, Normal, 3},
        {"cancel on the first prompt", Manufacturing, {cancel, "Right Code Mnf"}, Normal, 1},
        {"cancel after a wrong code", Manufacturing, {"bad", cancel}, Normal, 2},
        {"OK with empty text ends at once", Manufacturing, {"", "Right Code Mnf"}, Normal, 1},
        {"letter case counts", Dump, {"dump code", "DUMP CODE", "Dump code"}, Normal, 3},
        {"the other mode's code is wrong", Dump, {"Right Code Mnf", "Dump Code"}, Dump, 2},
        {"a trailing blank is wrong", Dump, {"Dump Code ", "Dump Code"}, Dump, 2},
    };
    for (const auto& c : cases) {
        ScriptedPrompt prompt(c.answers);
        EXPECT_EQ(CheckRunModeAccess(c.requested, prompt, m_store), c.granted) << c.name;
        EXPECT_EQ(prompt.shown, c.shown) << c.name;
    }
}

// With no code stored for Dump, every answer is wrong, so the prompt is shown all three times and
// the result is Normal.
TEST_F(AccessCheck, ModeWithoutStoredCodeRefusesEveryAttempt) {
    AccessCodeStore empty(m_folder.file("none.access"));
    ASSERT_TRUE(empty.Load());  // missing file: no codes
    ScriptedPrompt prompt({"Dump Code", "anything", ""});
    EXPECT_EQ(CheckRunModeAccess(Dump, prompt, empty), Normal);
    EXPECT_EQ(prompt.shown, 3);
}

// Each attempt reads one line and its line end is not part of the code, so "Dump Code\n" on the
// second attempt grants Dump.
TEST_F(AccessCheck, StreamPromptReadsOneLinePerAttempt) {
    std::FILE* in = std::tmpfile();
    ASSERT_NE(in, nullptr);
    std::fputs("wrong\r\nDump Code\n", in);
    std::rewind(in);
    StreamAccessPrompt prompt(in);
    EXPECT_EQ(CheckRunModeAccess(Dump, prompt, m_store), Dump);

    std::fclose(in);

    std::FILE* ending = std::tmpfile();
    ASSERT_NE(ending, nullptr);
    // After two wrong lines the third read hits end of input, which acts as Cancel, so the result
    // is Normal.
    std::fputs("x\ny\n", ending);  // then end of input: Cancel
    std::rewind(ending);
    StreamAccessPrompt endingPrompt(ending);
    EXPECT_EQ(CheckRunModeAccess(Dump, endingPrompt, m_store), Normal);
    in = ending;
    std::fclose(in);
}

// The result is "Ver.", the major number, and the minor number padded to two digits. The third
// number follows only when it is nonzero, also padded to two digits, and the fourth is never
// shown. Wider values print in full, as in 100 and 123.
TEST(VersionText, Format) {
    EXPECT_EQ(FormatVersionText(3, 12, 0, 0), "Ver.3.12");
    EXPECT_EQ(FormatVersionText(3, 12, 4, 9), "Ver.3.12.04");
    EXPECT_EQ(FormatVersionText(1, 0, 1, 0), "Ver.1.00.01");
    EXPECT_EQ(FormatVersionText(2, 5, 0, 7), "Ver.2.05");
    EXPECT_EQ(FormatVersionText(65535, 100, 123, 65535), "Ver.65535.100.123");
}

}  // namespace
}  // namespace tav
