#pragma once
// The process-wide run mode, settled once at start-up from the command line,
// and its suffix in the window title.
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

}  // namespace tav
