/*
 * Sends debug text to stderr, looping over partial writes and EINTR and giving up on any other
 * write error.
 */
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "app/debug_output.h"

namespace tav {

void DebugOutput(std::string_view text) {
    // The variable is looked up on the first call only.
    static const bool enabled = ::getenv("TAV_DEBUG_OUTPUT") != nullptr;
    if (!enabled) return;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace tav
