#pragma once
// The version text of the window title and of every program's --version.
#include <string>

namespace tav {

// The program file whose version the title shows: "TAV.exe" on Windows, "tav"
// elsewhere.
extern const char* const kProgramFileName;

// "Ver.%d.%02d.%02d" (major, minor, third) when third is not zero, else
// "Ver.%d.%02d" (major, minor). The fourth number is never shown.
std::string FormatVersionText(unsigned major, unsigned minor, unsigned third, unsigned fourth);

// The version text of folder/fileName; empty when the file has no version
// information.
std::string MakeVersionText(const std::string& folder, const std::string& fileName);

// The window title: "TAV " followed by the version text of the program file
// in programDir (kProgramFileName) and the mode's suffix. Without version
// information it is "TAV " and the suffix.
std::string MakeWindowTitle(const std::string& programDir, int mode);

// The four 16-bit numbers of a file version.
struct FileVersion {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned third = 0;
    unsigned fourth = 0;
};

// Platform function: the version information of a file. On Windows the
// version resource; where there are none, the build's own version when the
// file is this running program, else none.
bool ReadFileVersion(const std::string& path, FileVersion& version);

// The version this build carries (from the project version).
FileVersion BuildVersion();

}  // namespace tav
