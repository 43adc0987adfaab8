/*
 * Sets up what radio-sim serves on: a raw pseudo-terminal with a non-blocking master, the port
 * links, the adapter's sysfs entries and an inotify watch on its latency timer. Each step returns
 * an error text, empty on success.
 */
#include "line_setup_posix.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif

#include <cerrno>
#include <cstring>

namespace tav::sim {

std::string OpenLine(Pty& pty) {
    pty.master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.master < 0 || ::grantpt(pty.master) != 0 || ::unlockpt(pty.master) != 0)
        return std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    char name[128];
    if (::ptsname_r(pty.master, name, sizeof name) != 0)
        return std::string("no slave name: ") + std::strerror(errno);
    pty.slavePath = name;
    pty.slave = ::open(name, O_RDWR | O_NOCTTY);
    if (pty.slave < 0) return "cannot open " + pty.slavePath + ": " + std::strerror(errno);
    termios tio{};
    ::tcgetattr(pty.slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(pty.slave, TCSANOW, &tio);
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    return {};
}

std::string RegisterPort(const Options& options, const std::string& slavePath, PortLinks& links) {
    if (options.registerNumber > 0) {
        // A failed registration returns before any --pty-link is made.
        std::string error = links.Register(options.registerNumber, CableDeviceName(options.cable), slavePath);
        if (!error.empty()) return error;
    }
    if (!options.ptyLink.empty()) return links.LinkAt(options.ptyLink, slavePath);
    return {};
}

std::string ShowAdapter(const Options& options, const std::string& slavePath, AdapterSysfs& sysfs) {
    const std::string product =
        options.registerNumber > 0 ? CableDeviceName(options.cable) : std::string("FT232R USB UART");
    return sysfs.Create(options.sysfsRoot, slavePath, product, options.adapterLatencyMs);
}

int WatchLatencyTimer([[maybe_unused]] const AdapterSysfs& sysfs) {
    int watch = -1;
#ifdef __linux__
    // Outside Linux, or when the watch cannot be added, the result is -1 and the descriptor is
    // closed.
    watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch >= 0 &&
        ::inotify_add_watch(watch, sysfs.latencyFile().c_str(), IN_CLOSE_WRITE | IN_MODIFY) < 0) {
        ::close(watch);
        watch = -1;
    }
#endif
    return watch;
}

}  // namespace tav::sim
