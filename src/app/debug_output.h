#pragma once
// The platform's debugger output: a few diagnostics go there instead of the
// log. On POSIX systems the text goes to stderr, and only when the environment
// variable TAV_DEBUG_OUTPUT is set; otherwise a call costs one test.
#include <string_view>

namespace tav {

void DebugOutput(std::string_view text);

}  // namespace tav
