/*
 * Reads a secret line from the controlling terminal, or from standard input when that is a
 * terminal, with echo off on POSIX. ReadSecretLine saves the terminal mode and the handlers of
 * five signals. It installs NoteInterrupt so that a signal only records itself and ends the
 * blocking read. After reading byte by byte, it restores the mode and the handlers before raising
 * any recorded signal again.
 */
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "access/secret_input.h"
#include "access/secure_wipe.h"

namespace tav {

namespace {

volatile sig_atomic_t g_interruptSignal = 0;

// Only stores the number, which is safe inside a handler; the real work waits until the terminal
// is restored.
extern "C" void NoteInterrupt(int signal) {
    g_interruptSignal = signal;
}

void WriteText(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};

}  // namespace

bool ReadSecretLine(const std::string& prompt, std::string& out) {
    SecureWipe(out);
    out.reserve(kMaxSecretLength + 1);

    // The controlling terminal, or standard input when that is a terminal.
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    // Only a descriptor opened here is closed later; standard input is borrowed.
    const bool ownFd = fd >= 0;
    if (!ownFd) {
        if (!::isatty(STDIN_FILENO)) return false;
        fd = STDIN_FILENO;
    }
    // With standard input as the terminal, the prompt and the closing newline go to stderr rather
    // than standard output.
    const int outFd = ownFd ? fd : STDERR_FILENO;

    struct termios saved {};
    if (::tcgetattr(fd, &saved) != 0) {
        if (ownFd) ::close(fd);
        return false;
    }

    // Interrupts end the read; the terminal is restored before they act.
    g_interruptSignal = 0;
    struct sigaction note {};
    note.sa_handler = NoteInterrupt;
    ::sigemptyset(&note.sa_mask);
    note.sa_flags = 0;  // no restart: read() returns EINTR
    struct sigaction previous[std::size(kSignals)];
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &note, &previous[i]);

    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    // ICANON keeps line editing on, so read() returns only once the user has ended the line.
    quiet.c_lflag |= ICANON;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);

    WriteText(outFd, prompt);

    bool complete = false;
    bool tooLong = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0) {
            // An EINTR with no recorded signal comes from some other signal and the read resumes;
            // a recorded one ends the loop.
            if (errno == EINTR && g_interruptSignal == 0) continue;
            break;
        }
        if (n == 0) break;  // end of input
        if (c == '\n' || c == '\r') {
            complete = true;
            break;
        }
        if (out.size() < kMaxSecretLength) {
            out.push_back(c);
        } else {
            tooLong = true;
        }
    }

    ::tcsetattr(fd, TCSAFLUSH, &saved);
    // ECHONL was cleared, so the user's Enter left no newline on screen; one is written here.
    WriteText(outFd, "\n");
    for (size_t i = 0; i < std::size(kSignals); ++i) ::sigaction(kSignals[i], &previous[i], nullptr);
    if (ownFd) ::close(fd);

    if (!complete || tooLong) SecureWipe(out);
    if (g_interruptSignal != 0) {
        SecureWipe(out);
        ::raise(g_interruptSignal);  // acts now as it would have without the prompt
        return false;
    }
    return complete && !tooLong;
}

}  // namespace tav
