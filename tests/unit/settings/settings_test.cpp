// The settings file: read order and defaults, write-back, the CURRENT_DIR
// rules, LAST_RESULT, and where the file lives.
#include "settings/settings.h"

#include "app/path_join.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <vector>

#include "temp_folder.h"

namespace tav {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// The program folder the settings are read against; it is also the default firmware folder.
const std::string kProgramDir = "/opt/tav";

// Records every call and answers from a table of values.
class RecordingProfile : public Profile {
  public:
    // Keyed "section/key"; a key that is absent makes a read return its default.
    std::map<std::string, std::string> values;  // "section/key" -> value
    // mutable because the read methods are const yet must record their calls.
    mutable std::vector<std::string> calls;

    int ReadInt(const std::string& s, const std::string& k, int d) const override {
        calls.push_back("int " + k);
        auto it = values.find(s + "/" + k);
        return it == values.end() ? d : std::stoi(it->second);
    }
    std::string ReadString(const std::string& s, const std::string& k, const std::string& d) const override {
        calls.push_back("string " + k);
        auto it = values.find(s + "/" + k);
        return it == values.end() ? d : it->second;
    }
    bool WriteString(const std::string& s, const std::string& k, const std::string& v) override {
        calls.push_back("write " + s + "/" + k + "=" + v);
        values[s + "/" + k] = v;
        return true;
    }
};

// Reads go in the order COM_PORT, BAUDRATE, CURRENT_DIR, LOGLEVEL with defaults 1, 38400, the
// program folder and 0; writing back touches only the first three, and CURRENT_DIR is written
// empty when the folder is the program folder.
TEST(Settings, ReadAndWriteBackInTheirOrder) {
    RecordingProfile profile;
    Settings s = ReadSettings(profile, kProgramDir);
    EXPECT_EQ(profile.calls, (std::vector<std::string>{"int COM_PORT", "int BAUDRATE", "string CURRENT_DIR",
                                                       "int LOGLEVEL"}));
    EXPECT_EQ(s.comPort, 1);
    EXPECT_EQ(s.baudRate, 38400);
    EXPECT_EQ(s.firmwareDir, kProgramDir);
    EXPECT_EQ(s.logLevel, 0);

    profile.calls.clear();
    s.comPort = 5;
    s.baudRate = 115200;
    WriteSettings(profile, s, kProgramDir);
    EXPECT_EQ(profile.calls,
              (std::vector<std::string>{"write Initialize/COM_PORT=5", "write Initialize/BAUDRATE=115200",
                                        "write Initialize/CURRENT_DIR="}));
}

// CURRENT_DIR is stored empty when missing, empty or exactly the program folder; the comparison is
// exact, so a different letter case or a trailing separator keeps the folder as written.
TEST(Settings, CurrentDirRules) {
    const struct {
        const char* name;
        bool present;
        std::string stored;
        std::string read;     // firmware folder after reading
        std::string written;  // CURRENT_DIR written back for that folder
    } cases[] = {
        {"missing", false, "", kProgramDir, ""},
        {"present but empty", true, "", kProgramDir, ""},
        {"another folder", true, "/srv/fw", "/srv/fw", "/srv/fw"},
        {"program folder named in full", true, kProgramDir, kProgramDir, ""},
        {"differs only in letter case", true, "/opt/TAV", "/opt/TAV", "/opt/TAV"},
        {"trailing separator differs", true, kProgramDir + "/", kProgramDir + "/", kProgramDir + "/"},
        {"at most 511 characters read", true, "/" + std::string(600, 'a'), "/" + std::string(510, 'a'),
         "/" + std::string(510, 'a')},
    };
    for (const auto& c : cases) {
        RecordingProfile profile;
        if (c.present) profile.values["Initialize/CURRENT_DIR"] = c.stored;
        Settings s = ReadSettings(profile, kProgramDir);
        EXPECT_EQ(s.firmwareDir, c.read) << c.name;
        WriteSettings(profile, s, kProgramDir);
        EXPECT_EQ(profile.values["Initialize/CURRENT_DIR"], c.written) << c.name;
    }
    // The program folder used as default is never cut.
    RecordingProfile profile;
    // 701 characters, longer than the 511 kept from the file.
    const std::string longProgramDir = "/" + std::string(700, 'p');
    EXPECT_EQ(ReadSettings(profile, longProgramDir).firmwareDir, longProgramDir);
}

// A firmware folder equal to the program folder is written as an empty CURRENT_DIR and read back
// as that folder; sections appear in the order they were first written.
TEST(Settings, ExampleFileRoundTrip) {
    TempFolder folder;
    const std::string path = folder.file("TAV.ini");
    IniProfile profile(path);

    Settings s;
    s.comPort = 5;
    s.baudRate = 115200;
    s.firmwareDir = folder.path();
    WriteSettings(profile, s, folder.path());
    EXPECT_TRUE(WriteLastResult(profile, true));
    EXPECT_EQ(ReadBytes(path),
              "[Initialize]\r\nCOM_PORT=5\r\nBAUDRATE=115200\r\nCURRENT_DIR=\r\n[RETURN_CODE]\r\nLAST_RESULT="
              "1\r\n");

    const Settings back = ReadSettings(profile, folder.path());
    EXPECT_EQ(back.comPort, 5);
    EXPECT_EQ(back.baudRate, 115200);
    EXPECT_EQ(back.firmwareDir, folder.path());
    EXPECT_EQ(back.logLevel, 0);
}

TEST(Settings, NoFileThenCloseWritesDefaultsAndLastResult0) {
    TempFolder folder;
    const std::string path = folder.file("TAV.ini");
    IniProfile profile(path);
    const Settings s = ReadSettings(profile, folder.path());
    // Written first, so [RETURN_CODE] comes before [Initialize] in the new file.
    EXPECT_TRUE(WriteLastResult(profile, false));  // Close: LAST_RESULT first
    WriteSettings(profile, s, folder.path());
    EXPECT_EQ(
        ReadBytes(path),
        "[RETURN_CODE]\r\nLAST_RESULT=0\r\n[Initialize]\r\nCOM_PORT=1\r\nBAUDRATE=38400\r\nCURRENT_DIR=\r\n");
}

// LOGLEVEL and the other section stay untouched, and the two missing keys are added after COM_PORT
// with the file's LF line ends.
TEST(Settings, LogLevelIsReadButNeverWritten) {
    TempFolder folder;
    const std::string path = folder.file("TAV.ini");
    const std::string before = "[Initialize]\nLOGLEVEL=2\nCOM_PORT=3\n[RETURN_CODE]\nLAST_RESULT=1\n";
    WriteBytes(path, before);
    IniProfile profile(path);
    Settings s = ReadSettings(profile, folder.path());
    EXPECT_EQ(s.logLevel, 2);
    EXPECT_EQ(s.comPort, 3);
    WriteSettings(profile, s, folder.path());  // the close box: no LAST_RESULT
    EXPECT_EQ(
        ReadBytes(path),
        "[Initialize]\nLOGLEVEL=2\nCOM_PORT=3\nBAUDRATE=38400\nCURRENT_DIR=\n[RETURN_CODE]\nLAST_RESULT=1\n");
}

// A missing or empty WRITE_LOG gives no path, a relative name is joined onto the program folder,
// an absolute path is kept, and WriteSettings never writes the key.
TEST(Settings, WriteLogKeyIsOptionalAndNeverWritten) {
#ifdef _WIN32
    const char* absolute = "C:\\logs\\writes.csv";
#else
    const char* absolute = "/var/log/tav/writes.csv";
#endif
    const std::pair<const char*, std::string> cases[] = {
        {nullptr, ""},  // no key: no log, as before
        {"", ""},
        {"writes.csv", JoinPath(kProgramDir, "writes.csv")},
        {absolute, absolute},
    };
    for (const auto& [value, path] : cases) {
        RecordingProfile profile;
        if (value) profile.values["Initialize/WRITE_LOG"] = value;
        EXPECT_EQ(ReadWriteLogPath(profile, kProgramDir), path) << (value ? value : "(none)");
        WriteSettings(profile, ReadSettings(profile, kProgramDir), kProgramDir);
        for (const std::string& call : profile.calls)
            EXPECT_EQ(call.find("write Initialize/WRITE_LOG"), std::string::npos);
    }
}

// The program folder is chosen when it can be written; otherwise the user folder, unless that is
// empty, in which case the program folder again; a temp folder the test itself writes to keeps the
// file beside the program.
TEST(SettingsDir, BesideTheProgramUnlessItCannotBeWritten) {
    EXPECT_EQ(ChooseSettingsDir(kProgramDir, true, "/home/u/.config/tav"), kProgramDir);
    EXPECT_EQ(ChooseSettingsDir(kProgramDir, false, "/home/u/.config/tav"), "/home/u/.config/tav");
    EXPECT_EQ(ChooseSettingsDir(kProgramDir, false, ""), kProgramDir);

    TempFolder folder;
    EXPECT_EQ(SettingsDir(folder.path()), folder.path());
}

}  // namespace
}  // namespace tav
