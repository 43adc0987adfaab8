// The settings file through the private-profile functions of Windows, in
// their wide form: values are UTF-8 in the program and whatever the file
// holds (its code page, or UTF-16 when it starts with that mark) on disk.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

#include "app/utf16_win32.h"
#include "settings/private_profile.h"

namespace tav {

namespace {

std::string FullPath(const std::string& path) {
    const std::wstring wide = Utf16Path(path);
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
        if (n == 0) return path;
        if (n < buffer.size()) {
            std::string full;
            return Utf8FromUtf16(std::wstring(buffer.data(), n), full) ? full : path;
        }
        buffer.resize(n);
    }
}

// The file keeps its text in UTF-16 (it starts with the byte-order mark).
bool HoldsUtf16(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    unsigned char mark[2] = {};
    DWORD n = 0;
    const bool read = ReadFile(file, mark, 2, &n, nullptr) && n == 2;
    CloseHandle(file);
    return read && mark[0] == 0xFF && mark[1] == 0xFE;
}

// A file in the code page holds the value only when every character has
// its own form there (no "?" or look-alike in its place).
bool CodePageHolds(const std::wstring& value) {
    if (value.empty() || GetACP() == CP_UTF8) return true;
    BOOL replaced = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, value.data(),
                                      static_cast<int>(value.size()), nullptr, 0, nullptr, &replaced);
    return n > 0 && !replaced;
}

// What GetPrivateProfileStringW gives without a default: a key's value, or
// with no key the section's key names, each ended by a NUL. The function
// cuts the text to the buffer and then returns size - 1 (size - 2 for the
// names); a larger buffer is tried until the text fits.
std::wstring ProfileText(const wchar_t* section, const wchar_t* key, const std::wstring& path) {
    std::vector<wchar_t> buffer(512);
    for (;;) {
        const DWORD n = GetPrivateProfileStringW(section, key, L"", buffer.data(),
                                                 static_cast<DWORD>(buffer.size()), path.c_str());
        if (n + 2 < buffer.size() || buffer.size() >= (1u << 20)) return std::wstring(buffer.data(), n);
        buffer.resize(buffer.size() * 4);
    }
}

// Whether the NUL-separated key names hold `key`, letter case aside, as the
// profile functions match keys.
bool HoldsKey(const std::wstring& names, const std::wstring& key) {
    for (std::size_t at = 0; at < names.size();) {
        std::size_t end = names.find(L'\0', at);
        if (end == std::wstring::npos) end = names.size();
        if (CompareStringOrdinal(names.data() + at, static_cast<int>(end - at), key.data(),
                                 static_cast<int>(key.size()), TRUE) == CSTR_EQUAL)
            return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

PrivateProfile::PrivateProfile(const std::string& path) : m_path(FullPath(path)) {}

int PrivateProfile::ReadInt(const std::string& section, const std::string& key, int defaultValue) const {
    return static_cast<int>(GetPrivateProfileIntW(Utf16Path(section).c_str(), Utf16Path(key).c_str(),
                                                  defaultValue, Utf16Path(m_path).c_str()));
}

std::string PrivateProfile::ReadString(const std::string& section, const std::string& key,
                                       const std::string& defaultValue) const {
    // The default is not handed to the profile function: it strips the
    // default's trailing blanks, and a product code's blanks are part of it.
    const std::wstring wideSection = Utf16Path(section), wideKey = Utf16Path(key);
    const std::wstring widePath = Utf16Path(m_path);
    if (!HoldsKey(ProfileText(wideSection.c_str(), nullptr, widePath), wideKey)) return defaultValue;
    std::string value;
    return Utf8FromUtf16(ProfileText(wideSection.c_str(), wideKey.c_str(), widePath), value) ? value
                                                                                             : defaultValue;
}

bool PrivateProfile::WriteString(const std::string& section, const std::string& key,
                                 const std::string& value) {
    // An empty name or a line break would change other lines of the file.
    auto oneLine = [](const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; };
    if (section.empty() || key.empty() || !oneLine(section) || !oneLine(key) || !oneLine(value)) return false;
    // A value the file cannot hold whole is not written at all: the line
    // keeps what it had rather than a name with characters lost.
    std::wstring wideSection, wideKey, wideValue;
    if (!Utf16FromUtf8(section, wideSection) || !Utf16FromUtf8(key, wideKey) ||
        !Utf16FromUtf8(value, wideValue))
        return false;
    const std::wstring widePath = Utf16Path(m_path);
    if (!HoldsUtf16(widePath) &&
        !(CodePageHolds(wideSection) && CodePageHolds(wideKey) && CodePageHolds(wideValue)))
        return false;
    return WritePrivateProfileStringW(wideSection.c_str(), wideKey.c_str(), wideValue.c_str(),
                                      widePath.c_str()) != FALSE;
}

}  // namespace tav
