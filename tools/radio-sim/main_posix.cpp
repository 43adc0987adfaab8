// radio-sim: a radio's boot loader on a pseudo-terminal, for tests, the demo
// and benchmarks. The first line on stdout is "PTY <slave path>"; then one
// line per protocol event ("synced", "product-request", "block 0003 ack",
// "write-complete", "end", ...). With --replay it plays the radio of a saved
// trace instead (replay.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "adapter_posix.h"
#include "boot_loader.h"
#include "line_posix.h"
#include "options_posix.h"
#include "port_link_posix.h"
#include "replay.h"

namespace tav::sim {
namespace {

volatile sig_atomic_t g_signal = 0;

void OnSignal(int sig) {
    g_signal = sig;
}

// How often the replay looks whether the PC holds the line.
constexpr Nanos kLinePoll = 2'000'000;
// The PC has let the line go once it has not held it for this long (an LC-40
// cable is closed and opened again in between).
constexpr Nanos kLineLetGo = 500'000'000;

long BaudOf(speed_t speed) {
    switch (speed) {
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        default:
            return 0;
    }
}

bool WriteDump(const std::string& path, const Flash& flash) {
    if (path.empty()) return true;
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        const auto bytes = flash.Dump();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "radio-sim: cannot write %s\n", path.c_str());
            return false;
        }
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

void PrintEvents(const std::vector<std::string>& events, bool timestamps) {
    if (events.empty()) return;
    for (const std::string& e : events) {
        if (timestamps)
            std::printf("%lld %s\n", static_cast<long long>(Now() / 1000), e.c_str());
        else
            std::printf("%s\n", e.c_str());
    }
    std::fflush(stdout);
}

int Serve(const Options& options) {
    // The pseudo-terminal: we keep the slave open ourselves, raw, so the line
    // stays up while the PC closes and reopens its port, and nothing we send
    // before the PC has set the line up is echoed back by the terminal layer.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "radio-sim: cannot create a pseudo-terminal: %s\n", std::strerror(errno));
        return kFailure;
    }
    char name[128];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        std::fprintf(stderr, "radio-sim: no slave name: %s\n", std::strerror(errno));
        return kFailure;
    }
    const std::string slavePath = name;
    int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        std::fprintf(stderr, "radio-sim: cannot open %s: %s\n", name, std::strerror(errno));
        return kFailure;
    }
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    PortLinks links;
    if (options.registerNumber > 0) {
        std::string error = links.Register(options.registerNumber, CableDeviceName(options.cable), slavePath);
        if (!error.empty()) {
            std::fprintf(stderr, "radio-sim: %s\n", error.c_str());
            return kFailure;
        }
    }
    if (!options.ptyLink.empty()) {
        std::string error = links.LinkAt(options.ptyLink, slavePath);
        if (!error.empty()) {
            std::fprintf(stderr, "radio-sim: %s\n", error.c_str());
            return kFailure;
        }
    }

    Adapter adapter(options.adapterLatencyMs, options.adapterBuffer,
                    options.adapterTimer == "last-byte" ? Adapter::Timer::LastByte : Adapter::Timer::Packet);
    AdapterSysfs sysfs;
    int watch = -1;  // tells when the PC writes the adapter's latency_timer
    if (!options.sysfsRoot.empty()) {
        const std::string product =
            options.registerNumber > 0 ? CableDeviceName(options.cable) : std::string("FT232R USB UART");
        std::string error = sysfs.Create(options.sysfsRoot, slavePath, product, options.adapterLatencyMs);
        if (!error.empty()) {
            std::fprintf(stderr, "radio-sim: %s\n", error.c_str());
            return kFailure;
        }
#ifdef __linux__
        watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch >= 0 &&
            ::inotify_add_watch(watch, sysfs.latencyFile().c_str(), IN_CLOSE_WRITE | IN_MODIFY) < 0) {
            ::close(watch);
            watch = -1;
        }
#endif
    }

    std::printf("PTY %s\n", name);
    std::fflush(stdout);

    BootLoaderConfig config;
    std::memcpy(config.productCode.data(), options.productCode.data(), 16);
    config.flashDelay = static_cast<Nanos>(options.flashDelayMs) * 1'000'000;
    config.faults = options.faults;
    config.seed = options.seed;
    BootLoader loader(config);
    std::optional<Replay> replay;
    if (!options.replayFile.empty()) replay.emplace(options.replayEvents, config);
    Nanos letGoSince = -1;  // the PC has not held the line since then

    const Nanos byteTime = options.baud > 0 ? 10'000'000'000LL / options.baud : 0;
    const Nanos syncPeriod = static_cast<Nanos>(options.syncPeriodMs) * 1'000'000;
    Line line(master, byteTime, adapter, options.bytePaced);

    sigset_t waitMask;
    sigemptyset(&waitMask);

    int status = kStopped;
    bool endSeen = false;
    Nanos nextTick = Now();
    Nanos lingerUntil = -1;
    bool lineUp = true;
    bool ackPending = false, blockTurn = false;
    Nanos gapSum = 0, gapMax = 0;
    long long gapCount = 0;
    Nanos frameStart = 0, frameSum = 0;  // from the PC's first bytes of a frame to our ACK
    long long frameCount = 0;
    Nanos ackLateSum = 0;  // our ACK against its time by the line model
    int session = 1;
    Nanos offUntil = -1;  // switched off until then
    Nanos lastHeard = nextTick;
    const Nanos idleOff = static_cast<Nanos>(options.idleOffMs) * 1'000'000;
    // The end of one radio's session with --sessions: its flash is kept in
    // <dump>.<session> (and <dump>), then the radio is switched off for the
    // gap, or after the last one the program ends.
    auto endSession = [&](Nanos now) {
        WriteDump(options.dumpFile, loader.flash());
        if (!options.dumpFile.empty())
            WriteDump(options.dumpFile + "." + std::to_string(session), loader.flash());
        if (session >= options.sessions) {
            lingerUntil = now + static_cast<Nanos>(options.lingerMs) * 1'000'000;
            return;
        }
        // The next PC may open the port without root rights.
        ::ioctl(slave, TIOCNXCL);
        PrintEvents({"power-off"}, options.timestamps);
        offUntil = now + static_cast<Nanos>(options.offGapMs) * 1'000'000;
        line.Clear();
    };
    auto printStats = [&] {
        if (!options.stats) return;
        std::printf(
            "stats block-turns=%lld turn-mean-ms=%.3f turn-max-ms=%.3f late-mean-ms=%.3f late-max-ms=%.3f "
            "frame-mean-ms=%.3f ack-late-mean-ms=%.3f\n",
            gapCount, gapCount ? gapSum / 1e6 / gapCount : 0.0, gapMax / 1e6, line.MeanLatenessMs(),
            line.MaxLatenessMs(), frameCount ? frameSum / 1e6 / frameCount : 0.0,
            frameCount ? ackLateSum / 1e6 / frameCount : 0.0);
        std::printf("stats pc-writes=%lld pc-bytes=%lld\n", line.writesToPc(), line.bytesToPc());
        std::fflush(stdout);
    };

    // Closes the line under the PC, as a pulled cable does.
    auto hangUp = [&] {
        std::fflush(stdout);
        ::close(master);
        ::close(slave);
        master = slave = -1;
        WriteDump(options.dumpFile, loader.flash());
        printStats();
        return int(kHungUp);
    };

    while (g_signal == 0) {
        Nanos now = Now();
        if (options.followBaud) {
            // Both ends of a real line run at the rate the PC set; the
            // pseudo-terminal's two sides share that setting.
            termios settings{};
            if (::tcgetattr(slave, &settings) == 0) {
                const long baud = BaudOf(::cfgetospeed(&settings));
                if (baud > 0 && 10'000'000'000LL / baud != line.byteTime())
                    line.SetByteTime(10'000'000'000LL / baud);
            }
        }
        if (replay) {
            // The PC holds the line while its port is open (it opens it
            // exclusively): the play starts when it first does.
            int exclusive = 0;
            const bool asked = ::ioctl(slave, TIOCGEXCL, &exclusive) == 0;
            const bool held = !asked || exclusive != 0;
            if (!asked && !replay->started())
                std::fprintf(stderr,
                             "radio-sim: cannot tell when the PC opens the line; the replay starts now\n");
            if (held && !replay->started()) replay->Opened(now);
            if (held)
                letGoSince = -1;
            else if (replay->started() && letGoSince < 0)
                letGoSince = now;
        }
        if (lineUp) lineUp = line.ReadFromPc(now);
        if (!lineUp) {
            std::fprintf(stderr, "radio-sim: the line went down\n");
            status = kFailure;
            break;
        }
        if (const Nanos gap = line.TakeTurnGap(); gap >= 0) {
            frameStart = now;
            if (blockTurn) {
                gapSum += gap;
                gapMax = std::max(gapMax, gap);
                ++gapCount;
            }
            blockTurn = false;
        }
        if (offUntil >= 0) {
            // Switched off: what the PC sends goes nowhere.
            line.Clear();
            if (now >= offUntil) {
                // The next radio: a new boot loader with an empty flash.
                offUntil = -1;
                ++session;
                loader = BootLoader(config);
                PrintEvents({"power-on"}, options.timestamps);
                nextTick = now;
                lastHeard = now;
            }
        }
        if (watch >= 0) {
            char events[4096];
            bool changed = false;
            while (::read(watch, events, sizeof events) > 0) changed = true;
            const int ms = changed ? sysfs.ReadLatency() : -1;
            if (ms > 0 && ms != adapter.latencyMs()) {
                adapter.SetLatencyMs(ms);
                PrintEvents({"adapter-latency " + std::to_string(ms)}, options.timestamps);
            }
        }
        line.Deliver(now, [&](std::uint8_t b, Nanos at) {
            // A broken cable: the PC's bytes reach neither the radio nor the echo.
            if (options.noEcho) return;
            if (replay) {
                replay->OnByte(b, at);
                return;
            }
            loader.OnByte(b, at);
            lastHeard = now;
        });
        if (options.idleOffMs > 0 && offUntil < 0 && loader.phase() == BootLoader::Phase::Commands &&
            now - lastHeard >= idleOff) {
            // The PC gave up on this radio (an error ends a write without the
            // end command): the operator switches it off.
            PrintEvents(loader.TakeEvents(), options.timestamps);
            PrintEvents({"idle"}, options.timestamps);
            endSession(now);
        }
        if (!replay && offUntil < 0 && lingerUntil < 0 && loader.phase() == BootLoader::Phase::Syncing &&
            now >= nextTick) {
            // A PC that is not there yet does not read; do not pile up bytes.
            if (line.queued() < 64) loader.OnSyncTick(now);
            nextTick = now + syncPeriod;
        }
        line.Queue(loader.TakeOutput());
        if (replay) {
            replay->Advance(now);
            line.Queue(replay->TakeOutput());
            PrintEvents(replay->TakeEvents(), options.timestamps);
            for (const std::string& m : replay->TakeMismatches())
                std::fprintf(stderr, "radio-sim: replay: %s\n", m.c_str());
            if (replay->TakeHangUp()) return hangUp();
            if (letGoSince >= 0 && now - letGoSince >= kLineLetGo) {
                PrintEvents({"replay-end " + std::to_string(replay->played()) + " of " +
                             std::to_string(replay->steps()) + " steps"},
                            options.timestamps);
                status = replay->finished() ? kEnded : kLeftEarly;
                break;
            }
        }
        line.Transmit(now);
        {
            auto events = loader.TakeEvents();
            for (const std::string& e : events)
                if (e.rfind("block ", 0) == 0 && e.size() > 4 && e.compare(e.size() - 4, 4, " ack") == 0)
                    ackPending = true;
            PrintEvents(events, options.timestamps);
        }
        if (ackPending && line.queued() == 0) {
            // The ACK is out: the next bytes from the PC end this turn.
            const Nanos out = Now();
            frameSum += out - frameStart;
            ackLateSum += out - line.LastCompletion();
            ++frameCount;
            blockTurn = true;
            ackPending = false;
        }

        switch (loader.TakeAction()) {
            case BootLoader::Action::None:
                break;
            case BootLoader::Action::End:
                endSeen = true;
                if (options.sessions > 0) {
                    PrintEvents(loader.TakeEvents(), options.timestamps);
                    endSession(now);
                    break;
                }
                WriteDump(options.dumpFile, loader.flash());
                if (options.stay) {
                    // The next session may be a PC that opens the port without
                    // root rights: lift the exclusive mode the last one set.
                    ::ioctl(slave, TIOCNXCL);
                    loader.Restart();
                    nextTick = now + syncPeriod;
                } else {
                    // Stay on the line a moment, so the PC closes its port on a
                    // live device.
                    lingerUntil = now + static_cast<Nanos>(options.lingerMs) * 1'000'000;
                }
                break;
            case BootLoader::Action::HangUp:
                return hangUp();
        }
        if (lingerUntil >= 0 && now >= lingerUntil) {
            status = kEnded;
            break;
        }

        Nanos due = line.NextDue(now);
        auto consider = [&](Nanos t) { due = (due < 0 || t < due) ? t : due; };
        if (replay) {
            if (const Nanos next = replay->NextDue(); next >= 0) consider(next);
            // Whether the PC holds the line is looked at now and then.
            consider(now + kLinePoll);
        } else if (offUntil >= 0)
            consider(offUntil);
        else if (loader.phase() == BootLoader::Phase::Syncing)
            consider(nextTick);
        else if (options.idleOffMs > 0 && loader.phase() == BootLoader::Phase::Commands && lingerUntil < 0)
            consider(lastHeard + idleOff);
        if (lingerUntil >= 0) consider(lingerUntil);
        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (due >= 0) {
            Nanos wait = std::max<Nanos>(0, due - Now());
            timeout.tv_sec = wait / 1'000'000'000;
            timeout.tv_nsec = wait % 1'000'000'000;
            timeoutPtr = &timeout;
        }
        pollfd pfd[2] = {{master, static_cast<short>(POLLIN | (line.blocked() ? POLLOUT : 0)), 0},
                         {watch, POLLIN, 0}};
        ::ppoll(pfd, watch >= 0 ? 2 : 1, timeoutPtr, &waitMask);
    }
    if (g_signal != 0 && endSeen) status = kEnded;
    PrintEvents(loader.TakeEvents(), options.timestamps);
    printStats();
    WriteDump(options.dumpFile, loader.flash());
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
    if (watch >= 0) ::close(watch);
    return status;
}

}  // namespace
}  // namespace tav::sim

int main(int argc, char** argv) {
    using namespace tav::sim;
    Options options;
    if (const std::optional<int> status = ParseOptions(argc, argv, options)) return *status;
    if (const std::string error = ValidateOptions(options); !error.empty()) {
        std::fprintf(stderr, "radio-sim: %s\n", error.c_str());
        return kUsage;
    }
    ApplyCountedFaults(options);
    if (const std::string error = LoadReplay(options); !error.empty()) {
        std::fprintf(stderr, "radio-sim: %s\n", error.c_str());
        return kBadTrace;
    }

#ifdef __linux__
    // Wake up on time: the line rate of 230400 bit/s has 43 us per byte.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    // Signals are taken only while waiting, so a wait never misses one.
    sigset_t block;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
    ::sigprocmask(SIG_BLOCK, &block, nullptr);

    return Serve(options);
}
