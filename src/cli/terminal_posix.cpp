#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "cli/terminal.h"

namespace tav::cli {

namespace {
std::atomic<void (*)()> g_onInterrupt{nullptr};
struct sigaction g_previous {};
bool g_installed = false;

extern "C" void HandleSigint(int) {
    if (auto f = g_onInterrupt.load()) f();
}
}  // namespace

bool StdinIsTerminal() { return ::isatty(STDIN_FILENO) != 0; }
bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) != 0; }

void InstallInterruptHandler(void (*onInterrupt)()) {
    g_onInterrupt = onInterrupt;
    struct sigaction action {};
    action.sa_handler = HandleSigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a waiting read wakes up and looks again
    g_installed = ::sigaction(SIGINT, &action, &g_previous) == 0;
}

void RemoveInterruptHandler() {
    if (g_installed) ::sigaction(SIGINT, &g_previous, nullptr);
    g_installed = false;
    g_onInterrupt = nullptr;
}

}  // namespace tav::cli
