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

#include <CLI/CLI.hpp>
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
#include "app/shown_text.h"
#include "boot_loader.h"
#include "build_version.h"
#include "job/trace_file.h"
#include "port_link_posix.h"
#include "replay.h"

namespace tav::sim {
namespace {

volatile sig_atomic_t g_signal = 0;

void OnSignal(int sig) {
    g_signal = sig;
}

Nanos Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

enum ExitStatus : int {
    kEnded = 0,    // the end command came (or --stay was stopped after one)
    kFailure = 1,  // the pseudo-terminal or a link could not be set up
    kUsage = 2,
    kStopped = 3,    // stopped by a signal before any end command
    kHungUp = 4,     // hung up the line as told by --hangup-at-block (or by the replayed trace)
    kBadTrace = 5,   // the --replay trace cannot be read or has no radio to play
    kLeftEarly = 6,  // --replay: the PC let the line go before the trace's end
};

// How often the replay looks whether the PC holds the line.
constexpr Nanos kLinePoll = 2'000'000;
// The PC has let the line go once it has not held it for this long (an LC-40
// cable is closed and opened again in between).
constexpr Nanos kLineLetGo = 500'000'000;

struct Options {
    std::string productCode = " RM310 PORTABLE ";
    long baud = 0;
    int flashDelayMs = 0;
    int syncPeriodMs = 100;
    int lingerMs = 300;
    bool stay = false;
    int sessions = 0;    // radios served in a row, then exit; 0: one (or --stay)
    int offGapMs = 500;  // between two radios of --sessions
    int idleOffMs = 0;   // a synced radio that hears nothing this long is switched off
    bool timestamps = false;
    bool stats = false;
    std::string dumpFile;
    std::string ptyLink;
    int registerNumber = 0;
    std::string cable = "lc20";
    unsigned seed = 1;
    bool noA0Echo = false, badReplyChecksum = false, noReply = false;
    int adapterLatencyMs = 0;  // 0: no USB adapter, bytes reach the PC at once
    int adapterBuffer = 62;    // data bytes in one USB packet of the chip
    std::string adapterTimer = "packet";
    std::string sysfsRoot;    // where the adapter shows itself, as sysfs does
    bool noEcho = false;      // a broken cable: what the PC sends goes nowhere
    bool followBaud = false;  // the line rate is the one the PC set on its port
    bool bytePaced = false;   // each byte reaches the PC on its own, at its time
    int times = -1;
    Faults faults;
    std::string replayFile;
    std::vector<TraceEvent> replayEvents;
};

// The line between the PC and the radio. Without a line rate every byte is
// there at once. With one, each byte takes 10 bit times on its wire: a byte
// the PC wrote is handed to the radio when its last bit has arrived, and a
// byte the radio sends is handed to the PC when its last bit has gone out.
// The two directions run at the same time (the echo of a frame runs one byte
// behind the frame). The bytes toward the PC go out in batches of about a
// millisecond, or byte-paced, each byte on its own when its last bit is out,
// as from a UART without a FIFO.
class Line {
  public:
    static constexpr Nanos kBatch = 1'000'000;

    Line(int master, Nanos byteTime, Adapter& adapter, bool bytePaced)
        : m_master(master), m_byteTime(byteTime), m_bytePaced(bytePaced), m_adapter(adapter) {}

    // Reads what the PC has written; false when the line is gone.
    bool ReadFromPc(Nanos now) {
        std::uint8_t buffer[4096];
        for (;;) {
            ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n > 0) {
                if (m_wroteSinceRead) {
                    m_turnGap = now - m_lastWrite;
                    m_wroteSinceRead = false;
                }
                for (ssize_t i = 0; i < n; ++i) {
                    m_rxFree = std::max(m_rxFree, now) + m_byteTime;
                    m_rx.push_back({buffer[i], m_rxFree});
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            // EIO: nobody holds the slave open. We hold it ourselves, so this
            // only happens when the line is really gone.
            return n < 0 && errno == EIO;
        }
    }

    // Bytes whose last bit has arrived by now.
    template <typename F>
    void Deliver(Nanos now, F&& onByte) {
        while (!m_rx.empty() && m_rx.front().second <= now) {
            auto [value, arrival] = m_rx.front();
            m_rx.pop_front();
            onByte(value, arrival);
        }
    }

    void Queue(const std::vector<OutByte>& bytes) {
        for (const OutByte& b : bytes) {
            // Keep the pending bytes ordered by their ready time; equal times
            // keep their order.
            auto at = std::upper_bound(m_pending.begin(), m_pending.end(), b.ready,
                                       [](Nanos t, const OutByte& o) { return t < o.ready; });
            m_pending.insert(at, b);
        }
    }

    // Puts ready bytes on the wire and hands finished ones to the PC.
    void Transmit(Nanos now) {
        while (!m_pending.empty() && m_pending.front().ready <= now) {
            const OutByte b = m_pending.front();
            m_pending.pop_front();
            m_txFree = std::max(m_txFree, b.ready) + m_byteTime;
            m_wire.push_back({b.value, m_txFree});
        }
        // Through the adapter: what has come off the wire waits in the chip
        // until it sends its next packet.
        if (m_adapter.enabled()) {
            while (!m_wire.empty() && m_wire.front().second <= now) {
                m_adapter.Take(m_wire.front().first, m_wire.front().second);
                m_wire.pop_front();
            }
            m_adapter.Release(now, m_toPc);
        }
        auto& toPc = m_adapter.enabled() ? m_toPc : m_wire;
        std::uint8_t buffer[4096];
        std::size_t n = 0;
        while (n < toPc.size() && n < sizeof buffer && toPc[n].second <= now) {
            buffer[n] = toPc[n].first;
            ++n;
        }
        if (n == 0) return;
        // Byte-paced: each byte is a write of its own, as a UART without a
        // FIFO hands the PC one byte per interrupt; bytes that fell due while
        // we slept still go one by one.
        const std::size_t step = m_bytePaced ? 1 : n;
        std::size_t done = 0;
        while (done < n) {
            const ssize_t written = ::write(m_master, buffer + done, std::min(step, n - done));
            if (written <= 0) break;
            done += std::size_t(written);
            const Nanos at = Now();
            const Nanos late = at - toPc[done - 1].second;
            m_lateSum += late;
            m_lateMax = std::max(m_lateMax, late);
            ++m_writes;
            m_bytesToPc += written;
            m_lastWrite = at;
            m_wroteSinceRead = true;
        }
        toPc.erase(toPc.begin(), toPc.begin() + static_cast<long>(done));
        m_blocked = done < n;
    }

    // The next time to look at the line, or -1 when nothing is due. The
    // bytes of a burst are handed on in batches, at most one wake-up per
    // kBatch, but the last byte of a burst exactly on its time: what a PC
    // waits for (the end of an echo, an ACK) is never late, and the line
    // model does not cost a wake-up per byte. While bytes from the PC are
    // still coming in, their echo is not at its end yet: it goes in batches.
    Nanos NextDue(Nanos now) const {
        Nanos due = -1;
        auto consider = [&](Nanos t) { due = (due < 0 || t < due) ? t : due; };
        if (m_bytePaced) {
            // Every byte on its own time, each direction: the worst case for
            // the PC, which sees its bytes come one at a time.
            if (!m_rx.empty()) consider(m_rx.front().second);
            if (!m_pending.empty()) consider(m_pending.front().ready);
            if (!m_wire.empty() && !m_blocked) consider(m_wire.front().second);
            return due;
        }
        const Nanos batch = now + kBatch;
        if (!m_rx.empty()) consider(std::min(m_rx.back().second, std::max(m_rx.front().second, batch)));
        if (!m_pending.empty()) consider(m_pending.front().ready);
        if (!m_wire.empty() && !m_blocked) {
            const Nanos first = m_wire.front().second;
            consider(m_rx.empty() ? std::min(m_wire.back().second, std::max(first, batch))
                                  : std::max(first, batch));
        }
        if (m_adapter.enabled() && !m_blocked) {
            if (const Nanos release = m_adapter.NextRelease(); release >= 0) consider(release);
            if (!m_toPc.empty()) consider(m_toPc.front().second);
        }
        return due;
    }

    void SetByteTime(Nanos byteTime) { m_byteTime = byteTime; }
    Nanos byteTime() const { return m_byteTime; }

    // Drops everything on the line (the radio was switched off).
    void Clear() {
        m_rx.clear();
        m_pending.clear();
        m_wire.clear();
        m_toPc.clear();
        m_adapter.Clear();
    }

    bool blocked() const { return m_blocked; }

    // Time from our last write to the PC's next bytes, once per turn; -1
    // when no new turn began.
    Nanos TakeTurnGap() {
        Nanos gap = m_turnGap;
        m_turnGap = -1;
        return gap;
    }
    // How late bytes reached the PC against the line model (wake-up delays).
    double MeanLatenessMs() const { return m_writes ? m_lateSum / 1e6 / m_writes : 0.0; }
    // The writes that handed bytes to the PC, and those bytes.
    long long writesToPc() const { return m_writes; }
    long long bytesToPc() const { return m_bytesToPc; }
    double MaxLatenessMs() const { return m_lateMax / 1e6; }
    // When the last byte put on the wire finishes by the line model.
    Nanos LastCompletion() const { return m_txFree; }
    std::size_t queued() const { return m_pending.size() + m_wire.size() + m_toPc.size() + m_adapter.held(); }

  private:
    int m_master;
    Nanos m_byteTime;
    bool m_bytePaced;  // every byte at its own time, written on its own
    Nanos m_rxFree = 0;
    Nanos m_txFree = 0;
    bool m_blocked = false;
    Nanos m_lastWrite = 0;
    bool m_wroteSinceRead = false;
    Nanos m_turnGap = -1;
    Nanos m_lateSum = 0;
    Nanos m_lateMax = 0;
    long long m_writes = 0;
    long long m_bytesToPc = 0;
    std::deque<std::pair<std::uint8_t, Nanos>> m_rx;
    std::deque<OutByte> m_pending;
    std::deque<std::pair<std::uint8_t, Nanos>> m_wire;
    Adapter& m_adapter;
    std::deque<std::pair<std::uint8_t, Nanos>> m_toPc;  // sent by the adapter, not yet written to the PC
};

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
    Options o;
    CLI::App app{
        "radio-sim: a radio boot loader on a pseudo-terminal.\n"
        "Prints \"PTY <device>\" first, then one line per protocol event. Ends after the\n"
        "end command (or keeps serving with --stay, or serves --sessions radios) and on\n"
        "SIGINT/SIGTERM/SIGHUP. With --replay TRACE it plays the radio of a saved trace instead.\n"
        "Exit status: 0 the end command came (--replay: the whole trace was played), 1 set-up\n"
        "failed, 2 bad usage, 3 stopped before any end command, 4 hung up by --hangup-at-block or\n"
        "by the replayed trace, 5 the --replay trace cannot be used, 6 --replay: the PC let the\n"
        "line go before the trace's end."};
    app.option_defaults()->always_capture_default();
    app.set_version_flag("--version", "radio-sim " TAV_VERSION_TEXT, "Print the version and exit");

    app.add_option("--product-code", o.productCode, "product code the radio reports (16 characters)")
        ->check([](const std::string& s) {
            return s.size() == 16 ? std::string() : std::string("must be exactly 16 characters");
        });
    app.add_option("--baud", o.baud, "emulate this line rate: 10 bit times per byte, both directions")
        ->check(CLI::Range(300L, 4'000'000L));
    app.add_flag("--follow-baud", o.followBaud,
                 "emulate the line rate the PC sets on its port (as --baud does for a fixed rate)");
    app.add_flag("--byte-paced", o.bytePaced,
                 "with a line rate (--baud or --follow-baud): hand the PC every byte of the echo and of the "
                 "answers on its own, each when its last bit is in, as a UART without a FIFO does (without "
                 "this, bytes that fall due within a millisecond go together); not with --adapter-latency; "
                 "--stats also prints the writes and bytes toward the PC");
    app.add_option("--flash-delay", o.flashDelayMs, "milliseconds the radio takes before each block ACK")
        ->check(CLI::Range(0, 60'000));
    app.add_option("--sync-period", o.syncPeriodMs, "milliseconds between sync bytes")
        ->check(CLI::Range(1, 10'000));
    app.add_option("--dump", o.dumpFile,
                   "on exit (and after each end command) write the flash: blocks in arrival order, "
                   "1028-byte records (1024 data bytes, block number int32 little-endian)");
    app.add_flag("--stay", o.stay, "after the end command wait for the next session instead of exiting");
    app.add_option(
           "--sessions", o.sessions,
           "serve this many radios in a row, then exit: after each session (its end command, or "
           "--idle-off) the radio is switched off for --off-gap, and the next one starts with an empty "
           "flash; each session's flash is also dumped to <dump>.<n>")
        ->check(CLI::Range(1, 1'000'000));
    app.add_option("--off-gap", o.offGapMs, "milliseconds the radio is off between two --sessions")
        ->check(CLI::Range(0, 60'000));
    app.add_option("--idle-off", o.idleOffMs,
                   "switch a synchronised radio off when it has heard nothing for this many milliseconds "
                   "(a write that failed), ending its session")
        ->check(CLI::Range(1, 600'000));
    app.add_option("--linger", o.lingerMs, "milliseconds to stay on the line after the end command")
        ->check(CLI::Range(0, 60'000));
    app.add_flag("--timestamps", o.timestamps, "prefix event lines with the monotonic clock in microseconds");
    app.add_flag("--stats", o.stats,
                 "on exit print the PC's turn time after each block ACK (from our ACK to its next frame) "
                 "and how late our bytes left against the line model");
    app.add_option("--pty-link", o.ptyLink, "also make a link to the pseudo-terminal at this path");
    auto* reg = app.add_option("--register", o.registerNumber,
                               "register as port COMn: link comN and comN.name in the port folder "
                               "($TAV_PORTS_DIR, else $XDG_CONFIG_HOME/tav/ports, else ~/.config/tav/ports)")
                    ->check(CLI::Range(1, 256));
    app.add_option("--cable", o.cable, "cable named by the registered port")
        ->check(CLI::IsMember({"lc20", "lc40", "lc40s", "lc60"}))
        ->needs(reg);
    app.add_option("--seed", o.seed, "seed of the noise bytes");
    app.add_option("--replay", o.replayFile,
                   "play the radio of a trace that tav-cli write --trace-dir saved: from the PC's opening of "
                   "the line, send what the PC received at the recorded times, each after the PC's write "
                   "before it; wait for each write the PC made and compare it (a difference is said on "
                   "stderr and the play goes on); reads that failed to the trace's end hang the line up; "
                   "across events the recording left out, answer as a good radio (echo and ACK) until the "
                   "PC writes the first frame recorded after them. Ends once the PC has let the line go. "
                   "The fault options do not apply; --register, --cable, --baud and the adapter do")
        ->type_name("TRACE");

    auto* cableGroup = "USB adapter and cable";
    auto* latency =
        app.add_option(
               "--adapter-latency", o.adapterLatencyMs,
               "put a USB serial adapter between the line and the PC: it holds the bytes toward the PC "
               "until its latency timer of this many milliseconds runs out (counted from its last "
               "packet to the PC) or --adapter-buffer bytes are in")
            ->check(CLI::Range(1, 255))
            ->group(cableGroup);
    app.add_option("--adapter-buffer", o.adapterBuffer, "data bytes the adapter sends in one packet")
        ->check(CLI::Range(1, 4096))
        ->needs(latency)
        ->group(cableGroup);
    app.add_option("--adapter-timer", o.adapterTimer,
                   "when the latency timer starts: packet (from the adapter's last packet to the PC, as FTDI "
                   "chips do) or last-byte (again with every byte from the radio)")
        ->check(CLI::IsMember({"packet", "last-byte"}))
        ->needs(latency)
        ->group(cableGroup);
    app.add_option("--sysfs", o.sysfsRoot,
                   "show the adapter in this sysfs-shaped folder (class/tty/<pty>/device with latency_timer, "
                   "the USB device above it) and follow what the PC writes into latency_timer; the PC reads "
                   "the folder with TAV_SYSFS_ROOT set to it")
        ->needs(latency)
        ->group(cableGroup);
    app.add_flag("--no-echo", o.noEcho,
                 "a broken cable: what the PC sends reaches neither the radio nor the echo")
        ->group(cableGroup);
    app.add_flag("--no-radio", o.faults.noRadio,
                 "a cable with no radio on it: every byte the PC sends comes back, nothing else")
        ->group(cableGroup);
    app.add_option("--echo-noise", o.faults.echoNoise,
                   "a bad cable: this share of the echoed bytes (0 to 1) comes back with one bit flipped")
        ->check(CLI::Range(0.0, 1.0))
        ->group(cableGroup);

    auto* faults = "Faults";
    app.add_flag("--silent", o.faults.silent, "send nothing at all: no sync byte, no echo, no reply")
        ->group(faults);
    app.add_option("--noise", o.faults.noise, "random bytes other than 5A sent before each sync byte")
        ->check(CLI::Range(0, 4096))
        ->group(faults);
    app.add_flag("--no-a0-echo", o.noA0Echo, "swallow the sync answer A0 (no reply; see --times)")
        ->group(faults);
    app.add_flag("--wrong-product", o.faults.wrongProduct, "report a product code other than --product-code")
        ->group(faults);
    app.add_flag("--ff-product", o.faults.ffProduct, "report 16 bytes of FF as the product code")
        ->group(faults);
    app.add_flag("--bad-reply-checksum", o.badReplyChecksum,
                 "send product replies with a wrong checksum (see --times)")
        ->group(faults);
    app.add_flag("--no-reply", o.noReply, "ignore product-code requests (see --times)")->group(faults);
    app.add_option("--nak-block", o.faults.nakBlock,
                   "answer the frame of this block number with NAK (see --times)")
        ->check(CLI::Range(0, 65535))
        ->group(faults);
    app.add_option("--no-ack-block", o.faults.noAckBlock,
                   "leave the frame of this block number unanswered (see --times)")
        ->check(CLI::Range(0, 65535))
        ->group(faults);
    app.add_option("--times", o.times,
                   "how often each counted fault (A0, reply checksum, no reply, NAK, no ACK) happens; "
                   "default: every time")
        ->check(CLI::Range(1, 1'000'000))
        ->group(faults);
    app.add_option("--echo-drop-from", o.faults.echoDropFrom,
                   "stop echoing from the Nth byte received (counting from 1)")
        ->check(CLI::Range(1LL, 1'000'000'000LL))
        ->group(faults);
    app.add_option("--echo-corrupt-from", o.faults.echoCorruptFrom,
                   "echo every byte from the Nth received (counting from 1) with its bits inverted")
        ->check(CLI::Range(1LL, 1'000'000'000LL))
        ->group(faults);
    app.add_option("--hangup-at-block", o.faults.hangupAtBlock,
                   "close the line when this block's frame arrives")
        ->check(CLI::Range(0, 65535))
        ->group(faults);
    app.add_flag("--no-ack-complete", o.faults.noAckComplete, "leave the write-complete command unanswered")
        ->group(faults);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e);
        return status == 0 ? 0 : kUsage;
    }
    if (o.faults.wrongProduct && o.faults.ffProduct) {
        std::fprintf(stderr, "radio-sim: --wrong-product and --ff-product exclude each other\n");
        return kUsage;
    }
    if (o.bytePaced && o.baud == 0 && !o.followBaud) {
        std::fprintf(stderr, "radio-sim: --byte-paced needs a line rate: --baud or --follow-baud\n");
        return kUsage;
    }
    if (o.bytePaced && o.adapterLatencyMs > 0) {
        std::fprintf(stderr, "radio-sim: --byte-paced and --adapter-latency exclude each other\n");
        return kUsage;
    }
    // Counted faults: the received-byte options count from 1 for the user,
    // from the running count internally (which is the same number).
    o.faults.noA0Echo = o.noA0Echo ? o.times : 0;
    o.faults.badReplyChecksum = o.badReplyChecksum ? o.times : 0;
    o.faults.noReply = o.noReply ? o.times : 0;
    o.faults.nakTimes = o.times;
    o.faults.noAckTimes = o.times;
    if (!o.replayFile.empty()) {
        // A trace from outside: read whole and checked before any line is set up.
        tav::TraceFile trace = tav::ReadTraceFile(o.replayFile);
        if (trace.status != tav::TraceFile::Status::Read) {
            const std::string why =
                trace.status == tav::TraceFile::Status::CannotOpen
                    ? trace.trace.error
                    : tav::ShownBounded(o.replayFile) + " is not a trace: " + trace.trace.error;
            std::fprintf(stderr, "radio-sim: %s\n", why.c_str());
            return kBadTrace;
        }
        o.replayEvents = std::move(trace.trace.events);
        if (const Replay replay(o.replayEvents, BootLoaderConfig{}); !replay.error().empty()) {
            std::fprintf(stderr, "radio-sim: %s cannot be replayed: %s\n",
                         tav::ShownBounded(o.replayFile).c_str(), replay.error().c_str());
            return kBadTrace;
        }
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

    return Serve(o);
}
