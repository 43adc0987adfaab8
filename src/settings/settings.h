#pragma once
// The settings file TAV.ini: the last port, baud rate and firmware folder, the
// log switch, and the result of the last write for whoever started the
// program. Read once at start-up, written back once at the end.
#include <atomic>
#include <string>

#include "app/file_replace.h"
#include "settings/profile.h"

namespace tav {

inline constexpr const char* kSettingsFileName = "TAV.ini";
inline constexpr const char* kLogFileName = "DebugLog.txt";

inline constexpr const char* kSectionInitialize = "Initialize";
inline constexpr const char* kSectionReturnCode = "RETURN_CODE";
inline constexpr const char* kKeyComPort = "COM_PORT";
inline constexpr const char* kKeyBaudRate = "BAUDRATE";
inline constexpr const char* kKeyCurrentDir = "CURRENT_DIR";
inline constexpr const char* kKeyLogLevel = "LOGLEVEL";
inline constexpr const char* kKeyLastResult = "LAST_RESULT";
// Optional: the CSV write log the window appends a row to after each write.
inline constexpr const char* kKeyWriteLog = "WRITE_LOG";
// Optional: the database the write records go to (an ODBC connection string or DSN).
inline constexpr const char* kKeyRecords = "RECORDS";
// Optional: the station the write records name (default: the host name).
inline constexpr const char* kKeyStation = "STATION";
// Optional: the signature policy of the window's writes (require, warn, off; default warn).
inline constexpr const char* kKeySignature = "SIGNATURE";
// Optional: the production line whose pinned releases alone are written.
inline constexpr const char* kKeyLine = "LINE";

inline constexpr int kDefaultComPort = 1;
inline constexpr int kDefaultBaudRate = 38400;
inline constexpr int kDefaultLogLevel = 0;
// CURRENT_DIR is read into a buffer of 512 bytes.
inline constexpr size_t kMaxCurrentDirLength = 511;

struct Settings {
    int comPort = kDefaultComPort;
    int baudRate = kDefaultBaudRate;
    std::string firmwareDir;  // CURRENT_DIR, or the program folder
    int logLevel = kDefaultLogLevel;
};

// Reads COM_PORT, BAUDRATE, CURRENT_DIR and LOGLEVEL, in that order. A
// CURRENT_DIR value keeps at most its first 511 characters; an empty one, or
// none, means the program folder.
Settings ReadSettings(const Profile& profile, const std::string& programDir);

// Writes COM_PORT, BAUDRATE and CURRENT_DIR back, in that order (LOGLEVEL is
// never written). CURRENT_DIR is written empty when the firmware folder is
// the program folder, byte for byte. Write failures are silent.
void WriteSettings(Profile& profile, const Settings& settings, const std::string& programDir);

// The write log named by WRITE_LOG in [Initialize]: empty when the key is
// missing or empty (no log, as without the key); a relative path is taken
// from the settings file's folder (which an installed program can write,
// unlike its program folder).
std::string ReadWriteLogPath(const Profile& profile, const std::string& settingsDir);

// LAST_RESULT in RETURN_CODE: "1" when the most recent write of this run
// finished, else "0" (also when there was none).
bool WriteLastResult(Profile& profile, bool finished);

// The folder that holds the running program file, without a trailing
// separator. Platform function (program_dir_linux.cpp, *_win32.cpp).
std::string ProgramDir();

// Where the settings file and the log live: beside the program, or, when that
// folder cannot be written or is a system folder (a system-wide install), in the user's
// configuration folder ($XDG_CONFIG_HOME/tav, else ~/.config/tav), which is
// created when missing.
std::string SettingsDir(const std::string& programDir);

// The rule of SettingsDir without the platform: programDir when it can be
// written, else the user's configuration folder (when there is one), else
// programDir.
std::string ChooseSettingsDir(const std::string& programDir, bool programDirWritable,
                              const std::string& userConfigFolder);

// The XDG rule for this program's configuration folder: $XDG_CONFIG_HOME/tav
// when that value is an absolute path, else <home>/.config/tav; "" without
// either.
std::string XdgConfigFolder(const std::string& xdgConfigHome, const std::string& home);

// A folder of the system's own programs (on POSIX /usr, /bin, /sbin, /opt and
// below): nothing is written there at run time, not even by root, so a
// program installed there keeps its settings in the user's configuration
// folder. Never true on Windows, where Program Files is simply not writable.
bool IsSystemProgramFolder(const std::string& folder);

// The folder of the installation-wide files that are not beside the program
// (the shared access codes): "/etc/tav" on POSIX, "" on Windows.
std::string SystemConfigFolder();

// Platform functions behind SettingsDir (settings_location_posix.cpp).
std::string UserConfigFolder();                // this program's folder in the user's configuration
bool EnsureFolder(const std::string& folder);  // creates it (owner only) when missing

}  // namespace tav
