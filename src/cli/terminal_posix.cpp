#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "cli/terminal.h"

namespace tav::cli {

namespace {
std::atomic<void (*)()> g_onInterrupt{nullptr};
// Ctrl-C, and the polite ends a process is given: kill's default and a
// closed terminal. Each stops a write the way Ctrl-C does.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[3]{};
bool g_installed[3] = {};

extern "C" void HandleSigint(int) {
    if (auto f = g_onInterrupt.load()) f();
}
}  // namespace

bool StdinIsTerminal() {
    return ::isatty(STDIN_FILENO) != 0;
}
bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) != 0;
}
void PrepareConsoleOutput() {}

bool StdoutIsTerminal() {
    return ::isatty(STDOUT_FILENO) != 0;
}

void InstallInterruptHandler(void (*onInterrupt)()) {
    g_onInterrupt = onInterrupt;
    struct sigaction action {};
    action.sa_handler = HandleSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a waiting read wakes up and looks again
    for (int i = 0; i < 3; ++i) g_installed[i] = ::sigaction(kSignals[i], &action, &g_previous[i]) == 0;
}

void RemoveInterruptHandler() {
    for (int i = 0; i < 3; ++i) {
        if (g_installed[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
        g_installed[i] = false;
    }
    g_onInterrupt = nullptr;
}

}  // namespace tav::cli
