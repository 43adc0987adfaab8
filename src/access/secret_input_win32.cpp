// Reading an access code from the console without showing it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "access/secret_input.h"
#include "access/secure_wipe.h"

namespace tav {

namespace {

void WriteConsoleText(HANDLE console, const std::string& text) {
    DWORD written = 0;
    if (!text.empty()) WriteFile(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

bool ReadSecretLine(const std::string& prompt, std::string& out) {
    SecureWipe(out);
    out.reserve(kMaxSecretLength + 1);

    // The console of this process, even when standard input is redirected.
    HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return false;
    HANDLE output = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    if (!GetConsoleMode(input, &saved)) {
        CloseHandle(input);
        if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
        return false;
    }
    // Line input without echo; Ctrl+C still reaches the program's handler.
    SetConsoleMode(input, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
    if (output != INVALID_HANDLE_VALUE) WriteConsoleText(output, prompt);

    bool complete = false;
    bool tooLong = false;
    for (;;) {
        char c = 0;
        DWORD n = 0;
        if (!ReadFile(input, &c, 1, &n, nullptr) || n == 0) break;  // end of input or interrupt
        if (c == '\n') {
            complete = true;
            break;
        }
        if (c == '\r') continue;
        if (c == 0x1A) break;  // Ctrl+Z: end of input
        if (out.size() < kMaxSecretLength) {
            out.push_back(c);
        } else {
            tooLong = true;
        }
    }

    SetConsoleMode(input, saved);
    if (output != INVALID_HANDLE_VALUE) {
        WriteConsoleText(output, "\r\n");
        CloseHandle(output);
    }
    CloseHandle(input);
    if (!complete || tooLong) SecureWipe(out);
    return complete && !tooLong;
}

}  // namespace tav
