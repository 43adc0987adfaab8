/*
 * Finds the running program's folder through the /proc/self/exe link, or "." when the link cannot
 * be read.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include "settings/settings.h"

namespace tav {

std::string ProgramDir() {
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return ".";
        // readlink adds no NUL and cuts a long target silently, so a result filling the whole
        // buffer may be cut and the buffer doubles.
        if (static_cast<size_t>(n) < buffer.size()) {
            std::string path(buffer.data(), static_cast<size_t>(n));
            auto slash = path.rfind('/');
            if (slash == std::string::npos) return path;
            return slash == 0 ? std::string("/") : path.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace tav
