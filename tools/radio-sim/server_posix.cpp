#include "server_posix.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "adapter_posix.h"
#include "boot_loader.h"
#include "line_posix.h"
#include "line_setup_posix.h"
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

Nanos Ms(int ms) {
    return static_cast<Nanos>(ms) * 1'000'000;
}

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

int SetUpFailed(const std::string& why) {
    std::fprintf(stderr, "radio-sim: %s\n", why.c_str());
    return kFailure;
}

BootLoaderConfig ConfigOf(const Options& options) {
    BootLoaderConfig config;
    std::memcpy(config.productCode.data(), options.productCode.data(), 16);
    config.flashDelay = Ms(options.flashDelayMs);
    config.faults = options.faults;
    config.seed = options.seed;
    return config;
}

// The PC's turns around block ACKs, for --stats.
struct TurnStats {
    bool ackPending = false;  // a block ACK is on its way to the PC
    bool blockTurn = false;   // the PC's next bytes end the turn after a block ACK
    Nanos gapSum = 0, gapMax = 0;
    long long gapCount = 0;
    Nanos frameStart = 0, frameSum = 0;  // from the PC's first bytes of a frame to our ACK
    long long frameCount = 0;
    Nanos ackLateSum = 0;  // our ACK against its time by the line model
};

// The radio on the line, one wake-up at a time: each turn takes the PC's
// bytes, lets the boot loader (or the replay) answer, paces the answer at the
// line rate and reports what happened; between turns it waits for the PC's
// bytes or for the next thing due.
class Server {
  public:
    Server(const Options& options, Pty& pty, Adapter& adapter, const AdapterSysfs& sysfs, int watch)
        : m_options(options),
          m_pty(pty),
          m_adapter(adapter),
          m_sysfs(sysfs),
          m_watch(watch),
          m_config(ConfigOf(options)),
          m_loader(m_config),
          m_line(pty.master, options.baud > 0 ? 10'000'000'000LL / options.baud : 0, adapter,
                 options.bytePaced),
          m_syncPeriod(Ms(options.syncPeriodMs)),
          m_idleOff(Ms(options.idleOffMs)),
          m_nextTick(Now()),
          m_lastHeard(m_nextTick) {
        if (!options.replayFile.empty()) m_replay.emplace(options.replayEvents, m_config);
    }

    // Serves until the end, a hang-up, the line's loss or a signal; returns
    // the exit status.
    int Run() {
        while (g_signal == 0) {
            const Nanos now = Now();
            const Next next = Turn(now);
            if (next == Next::HangUp) return HangUp();
            if (next == Next::Finish) break;
            WaitUntil(NextDue(now));
        }
        return FinishServing();
    }

  private:
    // What comes after a step of a turn: the rest of it (then the wait for
    // the next), the end of the serving, or a hang-up.
    enum class Next { GoOn, Finish, HangUp };

    Next Turn(Nanos now);
    void FollowBaud();
    void WatchPcHold(Nanos now);
    void CountTurn(Nanos now);
    void StayOffUntilDue(Nanos now);
    void FollowLatencyTimer();
    void TakePcBytes(Nanos now);
    void SwitchOffWhenIdle(Nanos now);
    void SendSyncWhenDue(Nanos now);
    Next PlayReplay(Nanos now);
    void ReportLoaderEvents();
    void MeasureAckOut();
    Next TakeLoaderAction(Nanos now);
    void OnEndCommand(Nanos now);
    void EndSession(Nanos now);
    Nanos NextDue(Nanos now) const;
    void WaitUntil(Nanos due);
    int HangUp();
    int FinishServing();
    void PrintStats();
    void Print(const std::vector<std::string>& events) { PrintEvents(events, m_options.timestamps); }

    const Options& m_options;
    Pty& m_pty;
    Adapter& m_adapter;
    const AdapterSysfs& m_sysfs;
    int m_watch;  // tells when the PC writes the adapter's latency_timer
    const BootLoaderConfig m_config;
    BootLoader m_loader;
    std::optional<Replay> m_replay;
    Nanos m_letGoSince = -1;  // the PC has not held the line since then
    Line m_line;
    const Nanos m_syncPeriod;
    const Nanos m_idleOff;
    int m_status = kStopped;
    bool m_endSeen = false;
    Nanos m_nextTick;
    Nanos m_lingerUntil = -1;
    TurnStats m_turns;
    int m_session = 1;
    Nanos m_offUntil = -1;  // switched off until then
    Nanos m_lastHeard;
};

// One wake-up: the steps in their order.
Server::Next Server::Turn(Nanos now) {
    if (m_options.followBaud) FollowBaud();
    if (m_replay) WatchPcHold(now);
    if (!m_line.ReadFromPc(now)) {
        std::fprintf(stderr, "radio-sim: the line went down\n");
        m_status = kFailure;
        return Next::Finish;
    }
    CountTurn(now);
    if (m_offUntil >= 0) StayOffUntilDue(now);
    if (m_watch >= 0) FollowLatencyTimer();
    TakePcBytes(now);
    SwitchOffWhenIdle(now);
    SendSyncWhenDue(now);
    m_line.Queue(m_loader.TakeOutput());
    if (m_replay) {
        if (const Next next = PlayReplay(now); next != Next::GoOn) return next;
    }
    m_line.Transmit(now);
    ReportLoaderEvents();
    MeasureAckOut();
    if (const Next next = TakeLoaderAction(now); next != Next::GoOn) return next;
    if (m_lingerUntil >= 0 && now >= m_lingerUntil) {
        m_status = kEnded;
        return Next::Finish;
    }
    return Next::GoOn;
}

// Both ends of a real line run at the rate the PC set; the pseudo-terminal's
// two sides share that setting.
void Server::FollowBaud() {
    termios settings{};
    if (::tcgetattr(m_pty.slave, &settings) == 0) {
        const long baud = BaudOf(::cfgetospeed(&settings));
        if (baud > 0 && 10'000'000'000LL / baud != m_line.byteTime())
            m_line.SetByteTime(10'000'000'000LL / baud);
    }
}

// The PC holds the line while its port is open (it opens it exclusively):
// the play starts when it first does.
void Server::WatchPcHold(Nanos now) {
    int exclusive = 0;
    const bool asked = ::ioctl(m_pty.slave, TIOCGEXCL, &exclusive) == 0;
    const bool held = !asked || exclusive != 0;
    if (!asked && !m_replay->started())
        std::fprintf(stderr, "radio-sim: cannot tell when the PC opens the line; the replay starts now\n");
    if (held && !m_replay->started()) m_replay->Opened(now);
    if (held)
        m_letGoSince = -1;
    else if (m_replay->started() && m_letGoSince < 0)
        m_letGoSince = now;
}

// The PC's first bytes after our last write begin its turn: after a block
// ACK, its length counts for --stats.
void Server::CountTurn(Nanos now) {
    const Nanos gap = m_line.TakeTurnGap();
    if (gap < 0) return;
    m_turns.frameStart = now;
    if (m_turns.blockTurn) {
        m_turns.gapSum += gap;
        m_turns.gapMax = std::max(m_turns.gapMax, gap);
        ++m_turns.gapCount;
    }
    m_turns.blockTurn = false;
}

// Switched off: what the PC sends goes nowhere. When the gap is over, the
// next radio comes: a new boot loader with an empty flash.
void Server::StayOffUntilDue(Nanos now) {
    m_line.Clear();
    if (now < m_offUntil) return;
    m_offUntil = -1;
    ++m_session;
    m_loader = BootLoader(m_config);
    Print({"power-on"});
    m_nextTick = now;
    m_lastHeard = now;
}

void Server::FollowLatencyTimer() {
    char events[4096];
    bool changed = false;
    while (::read(m_watch, events, sizeof events) > 0) changed = true;
    const int ms = changed ? m_sysfs.ReadLatency() : -1;
    if (ms > 0 && ms != m_adapter.latencyMs()) {
        m_adapter.SetLatencyMs(ms);
        Print({"adapter-latency " + std::to_string(ms)});
    }
}

// Hands the PC's bytes that are in by now to the radio (or the replay).
void Server::TakePcBytes(Nanos now) {
    m_line.Deliver(now, [&](std::uint8_t b, Nanos at) {
        // A broken cable: the PC's bytes reach neither the radio nor the echo.
        if (m_options.noEcho) return;
        if (m_replay) {
            m_replay->OnByte(b, at);
            return;
        }
        m_loader.OnByte(b, at);
        m_lastHeard = now;
    });
}

// The PC gave up on this radio (an error ends a write without the end
// command): the operator switches it off.
void Server::SwitchOffWhenIdle(Nanos now) {
    if (m_options.idleOffMs > 0 && m_offUntil < 0 && m_loader.phase() == BootLoader::Phase::Commands &&
        now - m_lastHeard >= m_idleOff) {
        Print(m_loader.TakeEvents());
        Print({"idle"});
        EndSession(now);
    }
}

void Server::SendSyncWhenDue(Nanos now) {
    if (!m_replay && m_offUntil < 0 && m_lingerUntil < 0 && m_loader.phase() == BootLoader::Phase::Syncing &&
        now >= m_nextTick) {
        // A PC that is not there yet does not read; do not pile up bytes.
        if (m_line.queued() < 64) m_loader.OnSyncTick(now);
        m_nextTick = now + m_syncPeriod;
    }
}

// Plays what of the trace is due; the play ends when the trace hangs up or
// once the PC has let the line go.
Server::Next Server::PlayReplay(Nanos now) {
    m_replay->Advance(now);
    m_line.Queue(m_replay->TakeOutput());
    Print(m_replay->TakeEvents());
    for (const std::string& m : m_replay->TakeMismatches())
        std::fprintf(stderr, "radio-sim: replay: %s\n", m.c_str());
    if (m_replay->TakeHangUp()) return Next::HangUp;
    if (m_letGoSince >= 0 && now - m_letGoSince >= kLineLetGo) {
        Print({"replay-end " + std::to_string(m_replay->played()) + " of " +
               std::to_string(m_replay->steps()) + " steps"});
        m_status = m_replay->finished() ? kEnded : kLeftEarly;
        return Next::Finish;
    }
    return Next::GoOn;
}

// Prints the boot loader's events; a block ACK among them starts the
// measure of its way out.
void Server::ReportLoaderEvents() {
    auto events = m_loader.TakeEvents();
    for (const std::string& e : events)
        if (e.rfind("block ", 0) == 0 && e.size() > 4 && e.compare(e.size() - 4, 4, " ack") == 0)
            m_turns.ackPending = true;
    Print(events);
}

// Once the ACK is out, the next bytes from the PC end this turn.
void Server::MeasureAckOut() {
    if (!m_turns.ackPending || m_line.queued() != 0) return;
    const Nanos out = Now();
    m_turns.frameSum += out - m_turns.frameStart;
    m_turns.ackLateSum += out - m_line.LastCompletion();
    ++m_turns.frameCount;
    m_turns.blockTurn = true;
    m_turns.ackPending = false;
}

Server::Next Server::TakeLoaderAction(Nanos now) {
    switch (m_loader.TakeAction()) {
        case BootLoader::Action::None:
            break;
        case BootLoader::Action::End:
            OnEndCommand(now);
            break;
        case BootLoader::Action::HangUp:
            return Next::HangUp;
    }
    return Next::GoOn;
}

void Server::OnEndCommand(Nanos now) {
    m_endSeen = true;
    if (m_options.sessions > 0) {
        Print(m_loader.TakeEvents());
        EndSession(now);
        return;
    }
    WriteDump(m_options.dumpFile, m_loader.flash());
    if (m_options.stay) {
        // The next session may be a PC that opens the port without root
        // rights: lift the exclusive mode the last one set.
        ::ioctl(m_pty.slave, TIOCNXCL);
        m_loader.Restart();
        m_nextTick = now + m_syncPeriod;
    } else {
        // Stay on the line a moment, so the PC closes its port on a live
        // device.
        m_lingerUntil = now + Ms(m_options.lingerMs);
    }
}

// The end of one radio's session with --sessions: its flash is kept in
// <dump>.<session> (and <dump>), then the radio is switched off for the gap,
// or after the last one the program ends.
void Server::EndSession(Nanos now) {
    WriteDump(m_options.dumpFile, m_loader.flash());
    if (!m_options.dumpFile.empty())
        WriteDump(m_options.dumpFile + "." + std::to_string(m_session), m_loader.flash());
    if (m_session >= m_options.sessions) {
        m_lingerUntil = now + Ms(m_options.lingerMs);
        return;
    }
    // The next PC may open the port without root rights.
    ::ioctl(m_pty.slave, TIOCNXCL);
    Print({"power-off"});
    m_offUntil = now + Ms(m_options.offGapMs);
    m_line.Clear();
}

// When the next turn is due without news from the PC; -1 when nothing is.
Nanos Server::NextDue(Nanos now) const {
    Nanos due = m_line.NextDue(now);
    auto consider = [&](Nanos t) { due = (due < 0 || t < due) ? t : due; };
    if (m_replay) {
        if (const Nanos next = m_replay->NextDue(); next >= 0) consider(next);
        // Whether the PC holds the line is looked at now and then.
        consider(now + kLinePoll);
    } else if (m_offUntil >= 0)
        consider(m_offUntil);
    else if (m_loader.phase() == BootLoader::Phase::Syncing)
        consider(m_nextTick);
    else if (m_options.idleOffMs > 0 && m_loader.phase() == BootLoader::Phase::Commands && m_lingerUntil < 0)
        consider(m_lastHeard + m_idleOff);
    if (m_lingerUntil >= 0) consider(m_lingerUntil);
    return due;
}

// Waits for the PC's bytes, room toward it while a write was blocked, the
// latency_timer's change, a signal, or the due time (-1: no time).
void Server::WaitUntil(Nanos due) {
    timespec timeout{};
    timespec* timeoutPtr = nullptr;
    if (due >= 0) {
        Nanos wait = std::max<Nanos>(0, due - Now());
        timeout.tv_sec = wait / 1'000'000'000;
        timeout.tv_nsec = wait % 1'000'000'000;
        timeoutPtr = &timeout;
    }
    sigset_t waitMask;
    sigemptyset(&waitMask);
    pollfd pfd[2] = {{m_pty.master, static_cast<short>(POLLIN | (m_line.blocked() ? POLLOUT : 0)), 0},
                     {m_watch, POLLIN, 0}};
    ::ppoll(pfd, m_watch >= 0 ? 2 : 1, timeoutPtr, &waitMask);
}

// Closes the line under the PC, as a pulled cable does.
int Server::HangUp() {
    std::fflush(stdout);
    ::close(m_pty.master);
    ::close(m_pty.slave);
    m_pty.master = m_pty.slave = -1;
    WriteDump(m_options.dumpFile, m_loader.flash());
    PrintStats();
    return kHungUp;
}

// The last events, the stats and the dump; a signal after an end command
// still ends well.
int Server::FinishServing() {
    if (g_signal != 0 && m_endSeen) m_status = kEnded;
    Print(m_loader.TakeEvents());
    PrintStats();
    WriteDump(m_options.dumpFile, m_loader.flash());
    if (m_pty.master >= 0) ::close(m_pty.master);
    if (m_pty.slave >= 0) ::close(m_pty.slave);
    if (m_watch >= 0) ::close(m_watch);
    return m_status;
}

void Server::PrintStats() {
    if (!m_options.stats) return;
    const TurnStats& t = m_turns;
    std::printf(
        "stats block-turns=%lld turn-mean-ms=%.3f turn-max-ms=%.3f late-mean-ms=%.3f late-max-ms=%.3f "
        "frame-mean-ms=%.3f ack-late-mean-ms=%.3f\n",
        t.gapCount, t.gapCount ? t.gapSum / 1e6 / t.gapCount : 0.0, t.gapMax / 1e6, m_line.MeanLatenessMs(),
        m_line.MaxLatenessMs(), t.frameCount ? t.frameSum / 1e6 / t.frameCount : 0.0,
        t.frameCount ? t.ackLateSum / 1e6 / t.frameCount : 0.0);
    std::printf("stats pc-writes=%lld pc-bytes=%lld\n", m_line.writesToPc(), m_line.bytesToPc());
    std::fflush(stdout);
}

}  // namespace

void WakeUpOnTime() {
#ifdef __linux__
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
}

void TakeSignalsWhileWaiting() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    sigset_t block;
    sigemptyset(&block);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
    ::sigprocmask(SIG_BLOCK, &block, nullptr);
}

int Serve(const Options& options) {
    Pty pty;
    if (const std::string why = OpenLine(pty); !why.empty()) return SetUpFailed(why);
    PortLinks links;
    if (const std::string why = RegisterPort(options, pty.slavePath, links); !why.empty())
        return SetUpFailed(why);
    Adapter adapter(options.adapterLatencyMs, options.adapterBuffer,
                    options.adapterTimer == "last-byte" ? Adapter::Timer::LastByte : Adapter::Timer::Packet);
    AdapterSysfs sysfs;
    int watch = -1;
    if (!options.sysfsRoot.empty()) {
        if (const std::string why = ShowAdapter(options, pty.slavePath, sysfs); !why.empty())
            return SetUpFailed(why);
        watch = WatchLatencyTimer(sysfs);
    }
    std::printf("PTY %s\n", pty.slavePath.c_str());
    std::fflush(stdout);
    return Server(options, pty, adapter, sysfs, watch).Run();
}

}  // namespace tav::sim
