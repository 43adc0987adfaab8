// Where the settings may be written on Windows, and the environment values
// the choice uses.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "app/path_join.h"
#include "settings/settings.h"

namespace tav {

namespace {

bool IsFolder(const std::string& folder) {
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

bool IsSystemProgramFolder(const std::string&) {
    return false;
}

std::string SystemConfigFolder() {
    return "";
}

namespace {

std::string EnvironmentValue(const char* name) {
    std::vector<char> buffer(256);
    for (;;) {
        const DWORD n = GetEnvironmentVariableA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return "";
        if (n < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(n);
    }
}

}  // namespace

// The settings of the last port and folder belong to this machine: the
// user's local application data (%LOCALAPPDATA%\TAV), else the roaming one.
std::string UserConfigFolder() {
    for (const char* name : {"LOCALAPPDATA", "APPDATA"}) {
        const std::string base = EnvironmentValue(name);
        if (!base.empty()) return JoinPath(base, "TAV");
    }
    return "";
}

// Creates each missing folder of the path in turn.
bool EnsureFolder(const std::string& folder) {
    if (folder.empty()) return false;
    for (std::size_t pos = 0; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '\\' && folder[pos] != '/') continue;
        const std::string part = folder.substr(0, pos);
        // The drive ("C:"), a UNC server and share, and the root are not made.
        if (part.empty() || (part.size() == 2 && part[1] == ':') || part.rfind("\\\\", 0) == 0) continue;
        if (IsFolder(part)) continue;
        if (!CreateDirectoryA(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    }
    return IsFolder(folder);
}

}  // namespace tav
