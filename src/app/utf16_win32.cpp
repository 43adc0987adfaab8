/*
 * Converts between UTF-8 and UTF-16 with the Windows conversion calls, each direction in two
 * passes: one call without a buffer to learn the length, then one that fills a buffer of that
 * size. The strict flags make invalid input fail instead of being replaced; Utf16Path first
 * repairs its input with ValidUtf8.
 */
#include "app/utf16_win32.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "app/utf8_path.h"

namespace tav {

bool Utf16FromUtf8(const std::string& utf8, std::wstring& wide) {
    // Empty input is answered here because the conversion call reports a zero length as failure.
    if (utf8.empty()) {
        wide.clear();
        return true;
    }
    const int size = static_cast<int>(utf8.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
    if (n <= 0) return false;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, out.data(), n);
    wide = std::move(out);
    return true;
}

std::wstring Utf16Path(const std::string& utf8) {
    std::wstring wide;
    Utf16FromUtf8(ValidUtf8(utf8), wide);
    return wide;
}

bool Utf8FromUtf16(const std::wstring& wide, std::string& utf8) {
    if (wide.empty()) {
        utf8.clear();
        return true;
    }
    const int size = static_cast<int>(wide.size());
    const int n =
        WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return false;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, out.data(), n, nullptr, nullptr);
    utf8 = std::move(out);
    return true;
}

}  // namespace tav
