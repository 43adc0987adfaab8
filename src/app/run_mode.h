#pragma once
// The process-wide run mode, settled once at start-up from the command line,
// with the access check of the guarded modes and the version text of the title.
#include <string>
#include <string_view>

namespace tav {

enum RunMode : int {
    Normal = 0,
    Manufacturing = 1,
    Dump = 2,
    Shipping = 3,
};

// The requested mode from the command-line tail (what follows the program
// name, without the blanks that separate it): exactly "-MANU", "-DUMP" or
// "-SHIP", ASCII letter case ignored, with nothing before or after; any other
// text gives Normal.
RunMode ParseRunModeSwitch(std::string_view tail);

// The tail of a command line given as argument vector: the arguments after the
// program name joined with single blanks.
std::string CommandLineTail(int argc, const char* const* argv);

// The title suffix of a mode: "", " (M)", " (D)", " (SHIP)".
const char* RunModeTitleSuffix(int mode);

// Asks the user for an access code: the GUI's PasswordDlg, a terminal prompt,
// or a script's standard input.
class AccessPrompt {
  public:
    virtual ~AccessPrompt() = default;
    // Shows the prompt anew with an empty field. True for OK, with the typed
    // text in `text`; false for Cancel (text left empty).
    virtual bool Ask(std::string& text) = 0;
};

class AccessCodeStore;

// The granted mode for a requested one. Normal and codes other than 1 to 3
// give Normal and Shipping gives Shipping, without asking. Manufacturing and
// Dump ask up to three times: Cancel or an empty text ends at once with
// Normal; the right code gives the requested mode; a third wrong code gives
// Normal. Nothing is shown for a refusal. The typed text is wiped after each
// check.
RunMode CheckRunModeAccess(int requested, AccessPrompt& prompt, const AccessCodeStore& store);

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
