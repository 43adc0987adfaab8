// The Windows platform functions, run under Windows or Wine: the settings file
// through the private-profile functions (checked against the portable INI
// reader), the version resource, the named mutex, the atomic file replace,
// process start and the settings location.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "access/password_hash.h"
#include "app/file_replace.h"
#include "app/path_join.h"
#include "app/process_control.h"
#include "app/run_mode.h"
#include "app/single_instance.h"
#include "app/version_text.h"
#include "convkit/convkit_session.h"
#include "image/conversion.h"
#include "settings/private_profile.h"
#include "settings/profile.h"
#include "settings/settings.h"

namespace tav {
namespace {

namespace fs = std::filesystem;

class TempFolder {
  public:
    TempFolder() {
        std::random_device rd;
        m_path =
            fs::temp_directory_path() / ("tav-win32-test-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string path() const { return m_path.string(); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

  private:
    fs::path m_path;
};

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A copy of this program started with TAV_WIN32_TEST_REPORT set plays the
// conversion tool: it writes its command line into that file and ends before
// any test runs.
struct ToolMode {
    ToolMode() {
        char report[1024];
        const DWORD n = GetEnvironmentVariableA("TAV_WIN32_TEST_REPORT", report, sizeof report);
        if (n == 0 || n >= sizeof report) return;
        HANDLE file =
            CreateFileA(report, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            const char* line = GetCommandLineA();
            DWORD written = 0;
            WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
            CloseHandle(file);
        }
        ExitProcess(0);
    }
} g_toolMode;

std::string OwnProgramPath() {
    char buffer[1024];
    const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
    return std::string(buffer, n);
}

// --- settings file ----------------------------------------------------------

// The same file read through the platform's profile functions and through the
// portable reader gives the same values.
TEST(PrivateProfile, ReadsAsThePortableReader) {
    const std::string file =
        "[Initialize]\r\n"
        "COM_PORT=12\r\n"
        "BAUDRATE = 115200 \r\n"
        "CURRENT_DIR=\r\n"
        "LOGLEVEL=7abc\r\n"
        "[initialize]\r\n"
        "COM_PORT=99\r\n"
        "[RETURN_CODE]\r\n"
        "LAST_RESULT=1\r\n"
        "QUOTED=\"a b\"\r\n"
        "WORD=xyz\r\n";
    struct Case {
        const char* section;
        const char* key;
        bool compareInt = true;
    };
    // An empty value read as an integer is left out: the profile functions
    // give the default for it, the portable reader 0.
    const Case cases[] = {
        {"Initialize", "COM_PORT"},     {"Initialize", "BAUDRATE"}, {"Initialize", "CURRENT_DIR", false},
        {"Initialize", "LOGLEVEL"},     {"INITIALIZE", "com_port"}, {"Initialize", "MISSING"},
        {"RETURN_CODE", "LAST_RESULT"}, {"RETURN_CODE", "QUOTED"},  {"RETURN_CODE", "WORD"},
        {"Missing", "COM_PORT"},
    };
    TempFolder dir;
    WriteBytes(dir.file("TAV.ini"), file);
    PrivateProfile platform(dir.file("TAV.ini"));
    IniProfile portable(dir.file("TAV.ini"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(platform.ReadString(c.section, c.key, "<default>"),
                  portable.ReadString(c.section, c.key, "<default>"));
        if (c.compareInt) {
            EXPECT_EQ(platform.ReadInt(c.section, c.key, 38400), portable.ReadInt(c.section, c.key, 38400));
        }
    }
}

TEST(PrivateProfile, MissingFileGivesDefaultsAndWritingCreatesIt) {
    TempFolder dir;
    const std::string path = dir.file("TAV.ini");
    PrivateProfile profile(path);
    EXPECT_EQ(profile.ReadInt("Initialize", "COM_PORT", 1), 1);
    EXPECT_EQ(profile.ReadString("Initialize", "CURRENT_DIR", "C:\\TAV"), "C:\\TAV");
    EXPECT_FALSE(fs::exists(path));

    Settings settings;
    settings.comPort = 5;
    settings.baudRate = 115200;
    settings.firmwareDir = "C:\\TAV";
    EXPECT_TRUE(WriteLastResult(profile, true));
    WriteSettings(profile, settings, "C:\\TAV");

    // The file the example shows, read back by the portable reader too.
    IniProfile portable(path);
    EXPECT_EQ(portable.ReadInt("Initialize", "COM_PORT", 0), 5);
    EXPECT_EQ(portable.ReadInt("Initialize", "BAUDRATE", 0), 115200);
    EXPECT_EQ(portable.ReadString("Initialize", "CURRENT_DIR", "<none>"), "");
    EXPECT_EQ(portable.ReadString("RETURN_CODE", "LAST_RESULT", "<none>"), "1");

    const Settings back = ReadSettings(profile, "C:\\TAV");
    EXPECT_EQ(back.comPort, 5);
    EXPECT_EQ(back.baudRate, 115200);
    EXPECT_EQ(back.firmwareDir, "C:\\TAV");
    EXPECT_EQ(back.logLevel, 0);
}

TEST(PrivateProfile, WritingAKeyKeepsTheOthers) {
    TempFolder dir;
    const std::string path = dir.file("TAV.ini");
    WriteBytes(path, "[Other]\r\nA=1\r\n[Initialize]\r\nLOGLEVEL=2\r\nCOM_PORT=3\r\n");
    PrivateProfile profile(path);
    EXPECT_TRUE(profile.WriteString("Initialize", "COM_PORT", "4"));
    EXPECT_TRUE(profile.WriteString("RETURN_CODE", "LAST_RESULT", "0"));
    EXPECT_EQ(profile.ReadString("Other", "A", ""), "1");
    EXPECT_EQ(profile.ReadInt("Initialize", "LOGLEVEL", 0), 2);
    EXPECT_EQ(profile.ReadInt("Initialize", "COM_PORT", 0), 4);
    EXPECT_EQ(profile.ReadString("RETURN_CODE", "LAST_RESULT", ""), "0");
    // A value that would split the line is refused and changes nothing.
    EXPECT_FALSE(profile.WriteString("Initialize", "COM_PORT", "5\r\nLOGLEVEL=0"));
    EXPECT_EQ(profile.ReadInt("Initialize", "LOGLEVEL", 0), 2);
    EXPECT_EQ(profile.ReadInt("Initialize", "COM_PORT", 0), 4);
}

TEST(PrivateProfile, LongFolderIsReadWhole) {
    TempFolder dir;
    const std::string longDir = "C:\\" + std::string(700, 'f');
    PrivateProfile profile(dir.file("TAV.ini"));
    ASSERT_TRUE(profile.WriteString("Initialize", "CURRENT_DIR", longDir));
    EXPECT_EQ(profile.ReadString("Initialize", "CURRENT_DIR", ""), longDir);
    // The settings keep the first 511 characters, as the 512-byte buffer does.
    EXPECT_EQ(ReadSettings(profile, "C:\\TAV").firmwareDir, longDir.substr(0, kMaxCurrentDirLength));
}

// A default's blanks and a quoted value's blanks are part of the text (a
// product code is " RM310 PORTABLE "): the profile functions strip the
// trailing blanks of a default they are given.
TEST(PrivateProfile, BlanksOfDefaultsAndQuotedValuesAreKept) {
    const std::string code = " RM310 PORTABLE ";
    struct Case {
        const char* name;
        const char* file;  // nullptr: no file
        const char* expected;
    } cases[] = {
        {"no file", nullptr, " RM310 PORTABLE "},
        {"no section", "[Other]\r\nPRODUCT_CODE=x\r\n", " RM310 PORTABLE "},
        {"no key", "[ConvKit]\r\nFIRM_VERSION=1.00\r\n", " RM310 PORTABLE "},
        {"key in other letter case", "[convkit]\r\nproduct_code=\" RM320 PORTABLE \"\r\n",
         " RM320 PORTABLE "},
        {"empty value", "[ConvKit]\r\nPRODUCT_CODE=\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        if (c.file != nullptr) WriteBytes(dir.file("TAV.ini"), c.file);
        PrivateProfile platform(dir.file("TAV.ini"));
        IniProfile portable(dir.file("TAV.ini"));
        EXPECT_EQ(platform.ReadString("ConvKit", "PRODUCT_CODE", code), c.expected);
        EXPECT_EQ(portable.ReadString("ConvKit", "PRODUCT_CODE", code), c.expected);
    }

    // ConvKit's fields without a settings file, saved and read back whole.
    TempFolder dir;
    PrivateProfile profile(dir.file("TAV.ini"));
    const ConversionFields first = LoadLastFields(profile);
    EXPECT_EQ(first.productCode, code);
    SaveLastFields(profile, first);
    EXPECT_EQ(LoadLastFields(profile).productCode, code);
}

// Names outside any one code page are stored and read whole, in a file of the
// code page and in one of UTF-16; bytes that are no text (a name from another
// code page) are not written, and the line keeps what it had.
TEST(PrivateProfile, NamesOutsideTheCodePageAreKeptWholeAndNothingIsWrittenHalf) {
    TempFolder dir;
    const std::string folder =
        "C:\\\xE3\x83\x95\xE3\x82\xA1\xE3\x83\xBC\xE3\x83\xA0 J\xC3\xB6rg";  // "ファーム Jörg"
    for (const bool utf16 : {false, true}) {
        SCOPED_TRACE(utf16 ? "UTF-16 file" : "code-page file");
        const std::string path = dir.file(utf16 ? "wide.ini" : "narrow.ini");
        if (utf16) WriteBytes(path, std::string("\xFF\xFE[\0I\0]\0\r\0\n\0", 12));
        PrivateProfile profile(path);
        ASSERT_TRUE(profile.WriteString("Initialize", "CURRENT_DIR", folder));
        EXPECT_EQ(profile.ReadString("Initialize", "CURRENT_DIR", ""), folder);
        EXPECT_FALSE(profile.WriteString("Initialize", "CURRENT_DIR", "C:\\\x83\x74\x83\x40"));
        EXPECT_EQ(profile.ReadString("Initialize", "CURRENT_DIR", ""), folder);
        EXPECT_EQ(ReadBytes(path).rfind("\xFF\xFE", 0) == 0, utf16);
    }
}

// --- version resource -------------------------------------------------------

// This test program carries the version resource the build gives TAV.exe.
TEST(VersionResource, ReadBackFromTheProgramFile) {
    const FileVersion build = BuildVersion();
    const std::string expected = FormatVersionText(build.major, build.minor, build.third, build.fourth);
    const std::string self = OwnProgramPath();
    const std::string folder = self.substr(0, self.rfind('\\'));
    EXPECT_EQ(folder, ProgramDir());
    EXPECT_EQ(MakeVersionText(folder, self.substr(self.rfind('\\') + 1)), expected);

    FileVersion v;
    ASSERT_TRUE(ReadFileVersion(self, v));
    EXPECT_EQ(v.major, build.major);
    EXPECT_EQ(v.minor, build.minor);
    EXPECT_EQ(v.third, build.third);
    EXPECT_EQ(v.fourth, build.fourth);

    // Another program file named TAV.exe has its own version; a file without a
    // resource, or no file, has none.
    TempFolder dir;
    fs::copy_file(self, dir.file("TAV.exe"));
    EXPECT_EQ(MakeVersionText(dir.path(), "TAV.exe"), expected);
    WriteBytes(dir.file("Other.exe"), "MZ not a program");
    EXPECT_EQ(MakeVersionText(dir.path(), "Other.exe"), "");
    EXPECT_EQ(MakeVersionText(dir.path(), "Missing.exe"), "");
}

// --- single instance --------------------------------------------------------

TEST(SingleInstance, SecondHolderOfTheNamedMutexIsTheSecondCopy) {
    const std::string name = "TAV_TEST_MUTEX_" + std::to_string(GetCurrentProcessId());
    {
        SingleInstance first(name);
        EXPECT_FALSE(first.IsSecondCopy());
        SingleInstance second(name);
        EXPECT_TRUE(second.IsSecondCopy());
        SingleInstance third(name);  // the second copy did not keep the mutex alive
        EXPECT_TRUE(third.IsSecondCopy());
    }
    // The mutex goes with the first copy's handle.
    SingleInstance later(name);
    EXPECT_FALSE(later.IsSecondCopy());
    EXPECT_EQ(DefaultInstanceLockPath(), "TAV_MUTEX_STRING");
}

// --- atomic replace ---------------------------------------------------------

TEST(FileReplace, ReplacesWholeFilesAndLeavesNoTemporaryFile) {
    TempFolder dir;
    const std::string target = dir.file("TAV.ini");
    EXPECT_TRUE(WriteFileAtomically(target, "first\r\n"));
    EXPECT_EQ(ReadBytes(target), "first\r\n");
    EXPECT_TRUE(WriteFileAtomically(target, "second"));
    EXPECT_EQ(ReadBytes(target), "second");
    EXPECT_TRUE(WriteFileAtomically(dir.file("TAV.access"), "secret", FileAccess::OwnerOnly));
    EXPECT_EQ(ReadBytes(dir.file("TAV.access")), "secret");
    EXPECT_TRUE(WriteFileAtomically(dir.file("TAV.access"), "secret 2", FileAccess::OwnerOnly));
    EXPECT_EQ(ReadBytes(dir.file("TAV.access")), "secret 2");

    // A folder that does not exist: false, nothing made.
    EXPECT_FALSE(WriteFileAtomically(dir.file("missing\\TAV.ini"), "x"));

    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        ++files;
        EXPECT_EQ(entry.path().extension(), entry.path().filename() == "TAV.ini" ? ".ini" : ".access");
    }
    EXPECT_EQ(files, 2);
}

// --- process start and settings location -----------------------------------

TEST(ProcessControl, MissingProgramIsNotStarted) {
    TempFolder dir;
    EXPECT_FALSE(StartConversionTool(dir.path()));
    EXPECT_FALSE(StartDetachedProgram(dir.file("none.exe"), {"a b", "c\"d"}));
    RaisePriority();
    RestorePriority();
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), DWORD(NORMAL_PRIORITY_CLASS));
}

// The conversion tool starts with its quoted full path as its whole command
// line, from a folder whose name has a blank in it.
TEST(ProcessControl, ConversionToolStartsFromItsFolder) {
    TempFolder dir;
    const std::string folder = dir.file("Program Files");
    fs::create_directories(folder);
    // A copy of this test program serves as the tool: started without
    // arguments it would run every test, so it is told by the environment to
    // write its command line and end.
    fs::copy_file(OwnProgramPath(), JoinPath(folder, kConversionToolName));
    const std::string report = dir.file("tool.txt");
    SetEnvironmentVariableA("TAV_WIN32_TEST_REPORT", report.c_str());
    ASSERT_TRUE(StartConversionTool(folder));
    SetEnvironmentVariableA("TAV_WIN32_TEST_REPORT", nullptr);
    std::string line;
    for (int i = 0; i < 200 && line.empty(); ++i) {
        Sleep(50);
        line = ReadBytes(report);
    }
    EXPECT_EQ(line, "\"" + JoinPath(folder, kConversionToolName) + "\"");
    Sleep(200);  // the tool ends before its folder goes
}

TEST(SettingsLocation, FoldersAndEnvironment) {
    TempFolder dir;
    EXPECT_TRUE(IsFolderWritable(dir.path()));
    EXPECT_FALSE(IsFolderWritable(dir.file("missing")));
    const std::string nested = dir.file("a\\b\\c");
    EXPECT_TRUE(EnsureFolder(nested));
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(EnsureFolder(nested));
    const std::string config = UserConfigFolder();
    ASSERT_FALSE(config.empty());
    EXPECT_EQ(config.substr(config.size() - 4), "\\TAV");
}

// --- access-code hashes ------------------------------------------------------

TEST(PasswordHash, SaltedHashesCheckOnlyTheirCode) {
    ASSERT_TRUE(PasswordHashAvailable());
    std::string first;
    std::string second;
    ASSERT_TRUE(HashPassword("Radio Workshop", true, first));
    ASSERT_TRUE(HashPassword("Radio Workshop", true, second));
    EXPECT_NE(first, second);  // a fresh salt each time
    EXPECT_EQ(first.rfind("$tav-pbkdf2-sha256$v=1$i=1000$", 0), 0u) << first;
    EXPECT_EQ(first.find("Radio"), std::string::npos);
    for (const std::string& hash : {first, second}) {
        EXPECT_TRUE(VerifyPassword(hash, "Radio Workshop"));
        for (const char* wrong :
             {"radio workshop", "Radio Workshop ", "Radio Worksho", "", "Radio Workshop\n"})
            EXPECT_FALSE(VerifyPassword(hash, wrong)) << wrong;
    }
    EXPECT_FALSE(HashPassword("", true, first));

    // The tool's own cost, and damaged or foreign texts.
    std::string strong;
    ASSERT_TRUE(HashPassword("Dump Code", false, strong));
    EXPECT_EQ(strong.rfind("$tav-pbkdf2-sha256$v=1$i=600000$", 0), 0u) << strong;
    EXPECT_TRUE(VerifyPassword(strong, "Dump Code"));
    std::string lowCost = second;
    lowCost.replace(lowCost.find("i=1000"), 6, "i=999");
    std::string otherCost = second;
    otherCost.replace(otherCost.find("i=1000"), 6, "i=1001");
    std::string flipped = second;
    char& inHash = flipped[flipped.size() - 5];
    inHash = inHash == 'A' ? 'Q' : 'A';
    std::string padded = second;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    padded.back() = alphabet[alphabet.find(padded.back()) ^ 1];  // a bit past the hash's last byte
    for (const std::string& bad :
         {lowCost, otherCost, flipped, padded, second.substr(0, second.size() - 2),
          std::string("$argon2id$v=19$m=65536,t=2,p=1$c2FsdA$aGFzaA"), std::string("")})
        EXPECT_FALSE(VerifyPassword(bad, "Radio Workshop")) << bad;
}

}  // namespace
}  // namespace tav
