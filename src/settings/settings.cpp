/*
 * Maps the settings file's keys onto Settings and back through any Profile, and chooses the folder
 * that holds the settings. The program folder is kept out of the file: it is the default when
 * reading and is stored as an empty CURRENT_DIR when writing, so an empty or missing value always
 * reads back as the current program folder.
 */
#include "settings/settings.h"

#include <filesystem>

#include "app/path_join.h"

namespace tav {

Settings ReadSettings(const Profile& profile, const std::string& programDir) {
    Settings s;
    s.comPort = profile.ReadInt(kSectionInitialize, kKeyComPort, kDefaultComPort);
    s.baudRate = profile.ReadInt(kSectionInitialize, kKeyBaudRate, kDefaultBaudRate);
    // The program folder itself is never cut: a shortened folder would name
    // another one.
    std::string dir = profile.ReadString(kSectionInitialize, kKeyCurrentDir, programDir);
    // Example: a stored 600-character folder keeps its first 511 characters, while the default,
    // equal to programDir, stays whole even when longer.
    if (dir != programDir && dir.size() > kMaxCurrentDirLength) dir.resize(kMaxCurrentDirLength);
    // An empty stored value, as WriteSettings writes for the program folder, reads back as the
    // program folder.
    s.firmwareDir = dir.empty() ? programDir : dir;
    s.logLevel = profile.ReadInt(kSectionInitialize, kKeyLogLevel, kDefaultLogLevel);
    return s;
}

void WriteSettings(Profile& profile, const Settings& settings, const std::string& programDir) {
    profile.WriteString(kSectionInitialize, kKeyComPort, std::to_string(settings.comPort));
    profile.WriteString(kSectionInitialize, kKeyBaudRate, std::to_string(settings.baudRate));
    profile.WriteString(kSectionInitialize, kKeyCurrentDir,
                        settings.firmwareDir == programDir ? std::string() : settings.firmwareDir);
}

std::string ReadWriteLogPath(const Profile& profile, const std::string& settingsDir) {
    const std::string value = profile.ReadString(kSectionInitialize, kKeyWriteLog, "");
    // A relative name such as "log.csv" becomes settingsDir joined with "log.csv"; an absolute
    // path is used as stored.
    if (value.empty() || std::filesystem::path(value).is_absolute()) return value;
    return JoinPath(settingsDir, value);
}

bool WriteLastResult(Profile& profile, bool finished) {
    return profile.WriteString(kSectionReturnCode, kKeyLastResult, finished ? "1" : "0");
}

std::string ChooseSettingsDir(const std::string& programDir, bool programDirWritable,
                              const std::string& userConfigFolder) {
    if (programDirWritable || userConfigFolder.empty()) return programDir;
    return userConfigFolder;
}

std::string XdgConfigFolder(const std::string& xdgConfigHome, const std::string& home) {
    if (!xdgConfigHome.empty() && xdgConfigHome.front() == '/') return JoinPath(xdgConfigHome, "tav");
    if (!home.empty()) return JoinPath(JoinPath(home, ".config"), "tav");
    return "";
}

std::string SettingsDir(const std::string& programDir) {
    const bool writable = !IsSystemProgramFolder(programDir) && IsFolderWritable(programDir);
    // UserConfigFolder is consulted only when the program folder cannot be used; an empty answer
    // keeps the program folder.
    const std::string dir = ChooseSettingsDir(programDir, writable, writable ? "" : UserConfigFolder());
    // Only a folder other than the program folder is created, and the result of the creation is
    // not checked here.
    if (dir != programDir) EnsureFolder(dir);
    return dir;
}

}  // namespace tav
