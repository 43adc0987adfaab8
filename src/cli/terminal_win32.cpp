#include <windows.h>

#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string>

#include "cli/terminal.h"

namespace tav::cli {

namespace {
std::atomic<void (*)()> g_onInterrupt{nullptr};
std::atomic<bool> g_removed{false};

BOOL WINAPI HandleControl(DWORD type) {
    auto f = g_onInterrupt.load();
    if (!f) return FALSE;
    if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) {
        f();
        return TRUE;
    }
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
        // The console goes away: the process ends when this returns, so hold
        // it until the write has stopped as Ctrl-C stops it (the system
        // allows about five seconds).
        f();
        for (int i = 0; i < 450 && !g_removed.load(); ++i) Sleep(10);
        return TRUE;
    }
    return FALSE;
}
// The console's output code page before PrepareConsoleOutput; 0 when unchanged.
UINT g_savedOutputCp = 0;

void RestoreOutputCp() {
    if (g_savedOutputCp != 0) SetConsoleOutputCP(g_savedOutputCp);
}

// The bytes at the start of `text` that end on a whole UTF-8 sequence: a
// sequence cut between two writes waits for its rest.
std::size_t WholeSequences(const std::string& text) {
    const std::size_t size = text.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(text[size - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? size - back : size;
    }
    return size;
}

// What std::cout or std::cerr is given goes to its console as UTF-16, so
// the console shows the UTF-8 text whatever its code page. Held until a line
// ends or the stream is flushed, so that an escape sequence reaches the
// console in one piece; what printf wrote to the same stream before goes out
// first.
class ConsoleBuffer final : public std::streambuf {
  public:
    ConsoleBuffer(HANDLE console, FILE* stream) : m_console(console), m_stream(stream) {}

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        m_pending += byte;
        if (byte == '\n') Write(m_pending.size());
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        m_pending.append(s, static_cast<std::size_t>(n));
        const std::size_t line = m_pending.rfind('\n');
        if (line != std::string::npos) Write(line + 1);
        return n;
    }
    int sync() override {
        Write(WholeSequences(m_pending));
        return 0;
    }

  private:
    void Write(std::size_t bytes) {
        if (bytes == 0) return;
        std::fflush(m_stream);
        const int length =
            MultiByteToWideChar(CP_UTF8, 0, m_pending.data(), static_cast<int>(bytes), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(length), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, m_pending.data(), static_cast<int>(bytes), wide.data(), length);
        DWORD written = 0;
        WriteConsoleW(m_console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        m_pending.erase(0, bytes);
    }

    HANDLE m_console;
    FILE* m_stream;
    std::string m_pending;
};
}  // namespace

void PrepareConsoleOutput() {
    bool console = false;
    const struct {
        DWORD handle;
        std::ostream& stream;
        FILE* file;
    } streams[] = {{STD_OUTPUT_HANDLE, std::cout, stdout}, {STD_ERROR_HANDLE, std::cerr, stderr}};
    for (const auto& s : streams) {
        HANDLE handle = GetStdHandle(s.handle);
        DWORD mode = 0;
        if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) continue;
        console = true;
        // The live table moves the cursor; a console before Windows 10 keeps its mode.
        SetConsoleMode(handle, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        // Kept to the end of the program: the streams are flushed after every other object has gone.
        s.stream.rdbuf(new ConsoleBuffer(handle, s.file));
    }
    // The console's code page is the user's session's: it is given back at the end.
    const UINT current = GetConsoleOutputCP();
    if (!console || current == CP_UTF8 || current == 0) return;
    if (SetConsoleOutputCP(CP_UTF8)) {
        g_savedOutputCp = current;
        std::atexit(RestoreOutputCp);
    }
}

bool StdinIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}
bool StderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}
bool StdoutIsTerminal() {
    return _isatty(_fileno(stdout)) != 0;
}

void InstallInterruptHandler(void (*onInterrupt)()) {
    g_removed = false;
    g_onInterrupt = onInterrupt;
    SetConsoleCtrlHandler(HandleControl, TRUE);
}

void RemoveInterruptHandler() {
    SetConsoleCtrlHandler(HandleControl, FALSE);
    g_onInterrupt = nullptr;
    g_removed = true;
}

}  // namespace tav::cli
