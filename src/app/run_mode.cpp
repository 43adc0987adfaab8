#include "app/run_mode.h"

#include <cstdio>

#include "access/access_code_store.h"
#include "access/secure_wipe.h"
#include "app/path_join.h"
#include "build_version.h"

namespace tav {

RunMode ParseRunModeSwitch(std::string_view tail) {
    while (!tail.empty() && (tail.front() == ' ' || tail.front() == '\t')) tail.remove_prefix(1);
    std::string upper(tail);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "-MANU") return Manufacturing;
    if (upper == "-DUMP") return Dump;
    if (upper == "-SHIP") return Shipping;
    return Normal;
}

std::string CommandLineTail(int argc, const char* const* argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    return tail;
}

const char* RunModeTitleSuffix(int mode) {
    switch (mode) {
        case Manufacturing:
            return " (M)";
        case Dump:
            return " (D)";
        case Shipping:
            return " (SHIP)";
        default:
            return "";
    }
}

RunMode CheckRunModeAccess(int requested, AccessPrompt& prompt, const AccessCodeStore& store) {
    // 1. Normal, or a code that is no mode.
    if (requested != Manufacturing && requested != Dump && requested != Shipping) return Normal;
    // 2. Shipping needs no code.
    if (requested == Shipping) return Shipping;
    // 3. Manufacturing or Dump: at most three attempts.
    const RunMode mode = static_cast<RunMode>(requested);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::string text;
        text.reserve(64);  // one buffer for the text, wiped below
        const bool ok = prompt.Ask(text);
        if (!ok) {
            SecureWipe(text);
            return Normal;
        }
        if (text.empty()) return Normal;
        const bool right = store.Verify(mode, text);
        SecureWipe(text);
        if (right) return mode;
    }
    return Normal;
}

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
    v.third = TAV_VERSION_PATCH + 0;
    v.fourth = TAV_VERSION_TWEAK + 0;
    return v;
}

}  // namespace tav
