/*
 * Turns SIGTERM and SIGHUP into a call on the Qt thread through a pipe. The handler only writes
 * the signal number as one byte into the non-blocking write end. A QSocketNotifier on the read end
 * wakes the event loop, and its slot drains the pipe and calls the function. The constructor
 * installs both handlers and keeps the previous ones; the destructor restores them, clears the
 * global descriptor and closes both ends.
 */
#include <fcntl.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "ui/termination.h"

namespace tav {

namespace {

// The write end of the pipe the handler writes to; -1 when no watch runs.
volatile std::sig_atomic_t g_wakeFd = -1;

// Does only async-signal-safe work: one write of the low byte, with errno saved and restored so
// the interrupted code sees its own value. On a full pipe the write fails with EAGAIN and is
// ignored; the bytes already waiting still wake the notifier.
extern "C" void OnTerminationSignal(int signalNumber) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    if (g_wakeFd >= 0) (void)!::write(g_wakeFd, &byte, 1);
    errno = saved;
}

}  // namespace

struct TerminationWatch::State {
    int fds[2] = {-1, -1};
    struct sigaction previousTerm {};
    struct sigaction previousHup {};
    std::unique_ptr<QSocketNotifier> notifier;
    bool installed = false;
};

TerminationWatch::TerminationWatch(std::function<void()> onTerminate) : m_state(std::make_unique<State>()) {
    State& s = *m_state;
    // If the pipe cannot be made, no handler is installed and installed stays false, so the
    // destructor leaves the signal handling as it was.
    if (::pipe2(s.fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_wakeFd = s.fds[1];
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &s.previousTerm);
    ::sigaction(SIGHUP, &action, &s.previousHup);
    s.installed = true;
    s.notifier = std::make_unique<QSocketNotifier>(s.fds[0], QSocketNotifier::Read);
    connect(s.notifier.get(), &QSocketNotifier::activated, this,
            [this, onTerminate = std::move(onTerminate)] {
                unsigned char buffer[16];
                // Drains every queued byte, so several signals before the slot runs end in one
                // call; the non-blocking read returns -1 once the pipe is empty, which ends the
                // loop.
                while (::read(m_state->fds[0], buffer, sizeof buffer) > 0) {
                }
                onTerminate();
            });
}

TerminationWatch::~TerminationWatch() {
    State& s = *m_state;
    if (s.installed) {
        ::sigaction(SIGTERM, &s.previousTerm, nullptr);
        ::sigaction(SIGHUP, &s.previousHup, nullptr);
    }
    g_wakeFd = -1;
    s.notifier.reset();
    for (int fd : s.fds)
        if (fd >= 0) ::close(fd);
}

}  // namespace tav
