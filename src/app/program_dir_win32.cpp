// The folder of the running program file: everything before the last
// backslash of its full path (the whole path when it has none).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "app/settings.h"

namespace tav {

std::string ProgramDir() {
    // 512 bytes hold the usual path; a longer one gets a larger buffer rather
    // than a cut-off folder.
    std::vector<char> buffer(512);
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return ".";
        if (n < buffer.size()) {
            const std::string path(buffer.data(), n);
            const auto slash = path.rfind('\\');
            return slash == std::string::npos ? path : path.substr(0, slash);
        }
        if (buffer.size() >= 32768) return ".";
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace tav
