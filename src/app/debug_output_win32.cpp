// The system debugger output (a debugger or a viewer of debug strings shows
// it; without one the text goes nowhere).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "app/debug_output.h"

namespace tav {

void DebugOutput(std::string_view text) {
    const std::string line(text);
    OutputDebugStringA(line.c_str());
}

}  // namespace tav
