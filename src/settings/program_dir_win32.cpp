// The folder of the running program file: everything before the last
// backslash of its full path (the whole path when it has none).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "app/utf16_win32.h"
#include "settings/settings.h"

namespace tav {

std::string ProgramDir() {
    // Read wide and carried as UTF-8, whatever the code page: a folder named
    // outside it (a user's folder "Jörg" under code page 932) is the folder
    // itself. 512 characters hold the usual path; a longer one gets a larger
    // buffer rather than a cut-off folder.
    std::vector<wchar_t> buffer(512);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return ".";
        if (n < buffer.size()) {
            std::string path;
            if (!Utf8FromUtf16(std::wstring(buffer.data(), n), path)) return ".";
            const auto slash = path.rfind('\\');
            return slash == std::string::npos ? path : path.substr(0, slash);
        }
        if (buffer.size() >= 32768) return ".";
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace tav
