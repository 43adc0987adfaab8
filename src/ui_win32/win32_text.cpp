/*
 * Converts text between the core's UTF-8 strings and the wide strings that Win32 calls take, and
 * reads the text of a window or control. Widen and Narrow each make one call with a null buffer to
 * measure, then a second to fill a string of exactly that size.
 */
#include "ui_win32/win32_text.h"

#include <vector>

namespace tav::win32 {

std::wstring Widen(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    // When the conversion reports no length, each byte is taken as one character instead.
    if (n <= 0) return WidenBytes(utf8);
    // The string is sized to the measured count alone: no terminator is written into it.
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                      nullptr, nullptr);
    // A failed measurement gives an empty string rather than a negative size.
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr,
                            nullptr);
    return utf8;
}

std::wstring WidenBytes(const std::string& bytes) {
    std::wstring wide;
    wide.reserve(bytes.size());
    // Each byte becomes the character of the same value: byte 0xC3 gives U+00C3.
    for (unsigned char c : bytes) wide += static_cast<wchar_t>(c);
    return wide;
}

std::wstring WithCrLf(const std::wstring& text) {
    std::wstring out;
    out.reserve(text.size() + text.size() / 32);
    for (wchar_t c : text) {
        // A "\r" goes before every "\n" without looking back, so text that already holds "\r\n"
        // gets a second "\r".
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

std::wstring WindowText(HWND window) {
    const int n = GetWindowTextLengthW(window);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 1, L'\0');
    GetWindowTextW(window, buffer.data(), n + 1);
    // The buffer has room for the terminator; building from data() stops at the first null, so a
    // text shorter than the reported length gives a shorter string.
    return std::wstring(buffer.data());
}

std::wstring ControlText(HWND dialog, int id) {
    return WindowText(GetDlgItem(dialog, id));
}

}  // namespace tav::win32
