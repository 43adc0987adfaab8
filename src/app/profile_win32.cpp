// The settings file through the private-profile functions of Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

#include "app/private_profile.h"

namespace tav {

namespace {

std::string FullPath(const std::string& path) {
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (n == 0) return path;
        if (n < buffer.size()) return std::string(buffer.data(), n);
        buffer.resize(n);
    }
}

}  // namespace

PrivateProfile::PrivateProfile(const std::string& path) : m_path(FullPath(path)) {}

int PrivateProfile::ReadInt(const std::string& section, const std::string& key, int defaultValue) const {
    return static_cast<int>(
        GetPrivateProfileIntA(section.c_str(), key.c_str(), defaultValue, m_path.c_str()));
}

std::string PrivateProfile::ReadString(const std::string& section, const std::string& key,
                                       const std::string& defaultValue) const {
    // The function cuts a value to the buffer and then returns size - 1; a
    // larger buffer is tried until the value fits.
    std::vector<char> buffer(512);
    for (;;) {
        const DWORD n =
            GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
                                     static_cast<DWORD>(buffer.size()), m_path.c_str());
        if (n + 1 < buffer.size() || buffer.size() >= (1u << 20)) return std::string(buffer.data(), n);
        buffer.resize(buffer.size() * 4);
    }
}

bool PrivateProfile::WriteString(const std::string& section, const std::string& key,
                                 const std::string& value) {
    // An empty name or a line break would change other lines of the file.
    auto oneLine = [](const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; };
    if (section.empty() || key.empty() || !oneLine(section) || !oneLine(key) || !oneLine(value)) return false;
    return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), m_path.c_str()) != FALSE;
}

}  // namespace tav
