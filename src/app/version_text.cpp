/*
 * Turns a program file's version numbers, or the build's own numbers, into the "Ver." text of the
 * window title. MakeVersionText reads the file through ReadFileVersion and formats with
 * FormatVersionText. MakeWindowTitle adds the "TAV " prefix and the run mode's suffix.
 */
#include "app/version_text.h"

#include <cstdio>

#include "app/path_join.h"
#include "app/run_mode.h"
#include "build_version.h"

namespace tav {

// For 1, 5, 3 the text is "Ver.1.05.03"; for 1, 5, 0 it is "Ver.1.05". A number above 99 simply
// prints wider.
std::string FormatVersionText(unsigned major, unsigned minor, unsigned third, unsigned fourth) {
    (void)fourth;
    char buffer[64];
    if (third != 0) {
        std::snprintf(buffer, sizeof buffer, "Ver.%d.%02d.%02d", static_cast<int>(major),
                      static_cast<int>(minor), static_cast<int>(third));
    } else {
        std::snprintf(buffer, sizeof buffer, "Ver.%d.%02d", static_cast<int>(major), static_cast<int>(minor));
    }
    return buffer;
}

std::string MakeVersionText(const std::string& folder, const std::string& fileName) {
    FileVersion v;
    // A file without version information gives an empty text, so the title falls back to "TAV "
    // and the suffix.
    if (!ReadFileVersion(JoinPath(folder, fileName), v)) return "";
    return FormatVersionText(v.major, v.minor, v.third, v.fourth);
}

std::string MakeWindowTitle(const std::string& programDir, int mode) {
    return "TAV " + MakeVersionText(programDir, kProgramFileName) + RunModeTitleSuffix(mode);
}

FileVersion BuildVersion() {
    FileVersion v;
    v.major = TAV_VERSION_MAJOR;
    v.minor = TAV_VERSION_MINOR;
    // The "+ 0" keeps the statement valid when the macro expands to nothing, and the number is
    // then zero.
    v.third = TAV_VERSION_PATCH + 0;
    v.fourth = TAV_VERSION_TWEAK + 0;
    return v;
}

}  // namespace tav
