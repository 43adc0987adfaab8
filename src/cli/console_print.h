#pragma once
// printf-style output through std::cout: on a Windows console its writer
// (PrepareConsoleOutput) hands the UTF-8 text to the console as UTF-16, so
// names outside the console's code page show as they are.
#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <string>

namespace tav::cli {

#if defined(__MINGW_PRINTF_FORMAT)
__attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)))
#elif defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline void
ConsolePrintf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int size = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (size > 0) {
        std::string text(static_cast<std::size_t>(size) + 1, '\0');
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<std::size_t>(size));
        std::cout << text;
    }
    va_end(again);
}

}  // namespace tav::cli
