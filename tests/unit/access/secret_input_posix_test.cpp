// Reading an access code on a real pseudo-terminal: nothing typed is echoed,
// and the terminal's settings come back afterwards.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "access/secret_input.h"

namespace tav {
namespace {

// Everything the terminal shows until `until` appears or the child is done.
std::string ReadScreen(int master, const std::string& until) {
    std::string screen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!until.empty() && screen.find(until) != std::string::npos) break;
        struct pollfd p {
            master, POLLIN, 0
        };
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // the child closed its side
        screen.append(buffer, static_cast<size_t>(n));
    }
    return screen;
}

// Runs ReadSecretLine in a child whose controlling terminal is a new
// pseudo-terminal, types `typed`, and returns what the terminal showed. The
// child's exit status has bit 0 set when a line was read, bit 1 when the text
// equals `expected`, bit 2 when echo is back on afterwards.
std::string TypeIntoChild(const std::string& typed, const std::string& expected, int& exitStatus) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(::grantpt(master), 0);
    EXPECT_EQ(::unlockpt(master), 0);
    const std::string slaveName = ::ptsname(master);

    const pid_t child = ::fork();
    if (child == 0) {
        ::setsid();
        const int slave = ::open(slaveName.c_str(), O_RDWR);  // becomes the controlling terminal
        if (slave < 0) ::_exit(10);
        ::ioctl(slave, TIOCSCTTY, 0);
        std::string out;
        const bool ok = ReadSecretLine("Code: ", out);
        struct termios after {};
        ::tcgetattr(slave, &after);
        const bool echoBack = (after.c_lflag & ECHO) != 0;
        ::_exit((ok ? 1 : 0) | (out == expected ? 2 : 0) | (echoBack ? 4 : 0));
    }
    std::string screen = ReadScreen(master, "Code: ");
    EXPECT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    screen += ReadScreen(master, "");
    int status = 0;
    ::waitpid(child, &status, 0);
    exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    ::close(master);
    return screen;
}

TEST(ReadSecretLine, NothingTypedIsShownAndEchoComesBack) {
    int status = -1;
    const std::string screen = TypeIntoChild("Dump Code\n", "Dump Code", status);
    EXPECT_EQ(status, 1 | 2 | 4);
    EXPECT_NE(screen.find("Code: "), std::string::npos);
    EXPECT_EQ(screen.find("Dump"), std::string::npos) << screen;
}

TEST(ReadSecretLine, EndOfInputIsNoCode) {
    int status = -1;
    // Ctrl-D on an empty line ends the input: no line, an empty text, and the
    // terminal restored.
    TypeIntoChild("\x04", "", status);
    EXPECT_EQ(status, 2 | 4);
}

}  // namespace
}  // namespace tav
