#include <windows.h>
#include <io.h>

#include <atomic>
#include <cstdio>

#include "cli/terminal.h"

namespace tav::cli {

namespace {
std::atomic<void (*)()> g_onInterrupt{nullptr};

BOOL WINAPI HandleControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
    auto f = g_onInterrupt.load();
    if (!f) return FALSE;
    f();
    return TRUE;
}
}  // namespace

bool StdinIsTerminal() { return _isatty(_fileno(stdin)) != 0; }
bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

void InstallInterruptHandler(void (*onInterrupt)()) {
    g_onInterrupt = onInterrupt;
    SetConsoleCtrlHandler(HandleControl, TRUE);
}

void RemoveInterruptHandler() {
    SetConsoleCtrlHandler(HandleControl, FALSE);
    g_onInterrupt = nullptr;
}

}  // namespace tav::cli
