#include <windows.h>

#include <io.h>

#include <atomic>
#include <cstdio>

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
}  // namespace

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
