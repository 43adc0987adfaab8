// The serial device on POSIX systems: a terminal device opened exclusively,
// set raw 8N1 without flow control, with one-byte reads bounded by the
// time-outs in force, reads of what has come with a wait of their own, and
// writes bounded by the write time-outs.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/sysfs_root.h"
#include "serial/comm_device.h"

namespace tav {

namespace {

struct SpeedEntry {
    std::uint32_t baud;
    speed_t speed;
};

constexpr SpeedEntry kSpeeds[] = {
    {1200, B1200},     {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400},   {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B921600
    {921600, B921600},
#endif
};

bool SpeedFor(std::uint32_t baud, speed_t& speed) {
    for (const auto& e : kSpeeds)
        if (e.baud == baud) {
            speed = e.speed;
            return true;
        }
    return false;
}

std::uint32_t BaudFor(speed_t speed) {
    for (const auto& e : kSpeeds)
        if (e.speed == speed) return e.baud;
    return 0;
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits for the events on fd for at most boundMs (-1 without bound).
// Returns the revents, 0 on time-out, -1 on failure. Signals do not shorten
// the wait.
int PollFor(int fd, short events, int boundMs) {
    const std::int64_t deadline = boundMs < 0 ? 0 : NowMs() + boundMs;
    for (;;) {
        int wait = -1;
        if (boundMs >= 0) {
            const std::int64_t left = deadline - NowMs();
            wait = left < 0 ? 0 : int(left);
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, wait);
        if (r > 0) return p.revents;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// The group a user may join to open `path` (GroupToJoin); empty when none
// helps or it cannot be told.
std::string HelpfulGroup(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::string();
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    std::string name;
    if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        name = found->gr_name;
    return GroupToJoin(static_cast<unsigned>(st.st_mode & 0777), static_cast<unsigned>(st.st_gid), name);
}

std::string ProcessName(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

bool ProcessExists(int pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The holder of the advisory lock on the device, from the kernel's lock table.
int LockHolder(const struct stat& device) {
    std::ifstream in("/proc/locks");
    std::string line;
    while (std::getline(in, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:19:8 0 EOF"
        std::istringstream fields(line);
        std::string id, kind, mode, access, where;
        int pid = 0;
        if (!(fields >> id >> kind >> mode >> access >> pid >> where)) continue;
        unsigned major = 0, minor = 0;
        unsigned long long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &inode) != 3) continue;
        if (inode == device.st_ino && major == ::major(device.st_dev) && minor == ::minor(device.st_dev))
            return pid;
    }
    return 0;
}

// The pid in a serial lock file (/var/lock/LCK..ttyUSB0) of a live process.
int LockFileHolder(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    for (const char* folder : {"/run/lock/", "/var/lock/"}) {
        std::ifstream in(std::string(folder) + "LCK.." + name);
        int pid = 0;
        if (in >> pid && ProcessExists(pid)) return pid;
    }
    return 0;
}

// A process with the device open, other than this one when another exists.
int OpenerOf(const struct stat& device) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return 0;
    int self = 0;
    int other = 0;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        const std::string fdDir = "/proc/" + std::string(entry->d_name) + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (fds == nullptr) continue;
        bool holds = false;
        while (dirent* fd = ::readdir(fds)) {
            struct stat st {};
            if (fd->d_name[0] == '.') continue;
            if (::stat((fdDir + "/" + fd->d_name).c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
                st.st_rdev == device.st_rdev) {
                holds = true;
                break;
            }
        }
        ::closedir(fds);
        if (!holds) continue;
        if (pid == ::getpid()) {
            self = int(pid);
        } else {
            other = int(pid);
            break;
        }
    }
    ::closedir(proc);
    return other != 0 ? other : self;
}

// Who holds the device: the lock's owner, a lock file's, or any opener.
void FindHolder(const std::string& path, PortOpenFailure& failure) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    int pid = LockHolder(st);
    if (pid == 0) pid = LockFileHolder(path);
    if (pid == 0 && S_ISCHR(st.st_mode)) pid = OpenerOf(st);
    if (pid == 0) return;
    failure.pid = pid;
    failure.process = ProcessName(pid);
}

// The reason behind an errno of open() or of the exclusive claim.
void Classify(int error, const std::string& path, PortOpenFailure& failure) {
    failure.systemText = std::strerror(error);
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            failure.reason = PortOpenReason::NoSuchDevice;
            break;
        case EACCES:
        case EPERM:
            failure.reason = PortOpenReason::PermissionDenied;
            failure.group = HelpfulGroup(path);
            break;
        case EBUSY:
        case EWOULDBLOCK:
            failure.reason = PortOpenReason::InUse;
            FindHolder(path, failure);
            break;
        case ENOTTY:
        case EISDIR:
            failure.reason = PortOpenReason::NotSerial;
            break;
        default:
            failure.reason = PortOpenReason::Other;
            break;
    }
}

class PosixCommDevice final : public CommDevice {
  public:
    explicit PosixCommDevice(PortResolver resolver) : m_resolver(std::move(resolver)) {}
    ~PosixCommDevice() override {
        if (m_fd >= 0) Close();
    }

    bool Open(int portNumber) override {
        if (m_fd >= 0) Close();
        const std::string path = m_resolver ? m_resolver(portNumber) : std::string();
        m_failure = PortOpenFailure{};
        m_failure.device = path;
        if (path.empty()) {
            m_failure.reason = PortOpenReason::NoSuchDevice;
            return false;
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            Classify(errno, path, m_failure);
            return false;
        }
        // Shared with nobody: the advisory lock also stops a second opener
        // with the privilege to pass over TIOCEXCL.
        int error = 0;
        if (!::isatty(fd)) {
            error = ENOTTY;
        } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
            error = errno;
        }
        if (error != 0) {
            ::close(fd);
            Classify(error, path, m_failure);
            return false;
        }
        m_fd = fd;
        m_path = path;
        m_pendingBegin = m_pendingEnd = 0;
        return true;
    }

    bool Close() override {
        if (m_fd < 0) return false;
        ::ioctl(m_fd, TIOCNXCL);
        const int r = ::close(m_fd);
        m_fd = -1;
        m_pendingBegin = m_pendingEnd = 0;
        return r == 0;
    }

    bool IsOpen() const override { return m_fd >= 0; }

    PortOpenFailure LastOpenFailure() const override { return m_failure; }

    bool SetupQueues(std::uint32_t, std::uint32_t) override { return m_fd >= 0; }

    bool GetLineState(LineState& state) override {
        termios t{};
        if (m_fd < 0 || ::tcgetattr(m_fd, &t) != 0) return false;
        state.baudRate = BaudFor(::cfgetospeed(&t));
        state.binary = true;
        state.parityCheck = (t.c_iflag & INPCK) != 0;
        state.outxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
        state.outxDsrFlow = false;
        state.outX = (t.c_iflag & IXON) != 0;
        state.inX = (t.c_iflag & IXOFF) != 0;
        switch (t.c_cflag & CSIZE) {
            case CS5:
                state.byteSize = 5;
                break;
            case CS6:
                state.byteSize = 6;
                break;
            case CS7:
                state.byteSize = 7;
                break;
            default:
                state.byteSize = 8;
                break;
        }
        state.parity =
            (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? Parity::Odd : Parity::Even) : Parity::None;
        state.stopBits = (t.c_cflag & CSTOPB) ? StopBits::Two : StopBits::One;
        state.dtrControl = m_dtrControl;
        state.rtsControl = m_rtsControl;
        state.xonChar = char(t.c_cc[VSTART]);
        state.xoffChar = char(t.c_cc[VSTOP]);
        return true;
    }

    bool SetLineState(const LineState& state) override {
        termios t{};
        if (m_fd < 0 || ::tcgetattr(m_fd, &t) != 0) return false;
        speed_t speed;
        if (!SpeedFor(state.baudRate, speed)) return false;
        ::cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        switch (state.byteSize) {
            case 5:
                t.c_cflag |= CS5;
                break;
            case 6:
                t.c_cflag |= CS6;
                break;
            case 7:
                t.c_cflag |= CS7;
                break;
            default:
                t.c_cflag |= CS8;
                break;
        }
        if (state.parity == Parity::Odd) t.c_cflag |= PARENB | PARODD;
        if (state.parity == Parity::Even) t.c_cflag |= PARENB;
        if (state.stopBits != StopBits::One) t.c_cflag |= CSTOPB;
        if (state.outxCtsFlow) t.c_cflag |= CRTSCTS;
        t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
        if (state.outX) t.c_iflag |= IXON;
        if (state.inX) t.c_iflag |= IXOFF;
        t.c_cc[VMIN] = 0;
        t.c_cc[VTIME] = 0;
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        if (::tcsetattr(m_fd, TCSANOW, &t) != 0) return false;
        m_dtrControl = state.dtrControl;
        m_rtsControl = state.rtsControl;
        // The modem lines follow the line state; a device without them (a
        // pseudo-terminal) refuses, which does not make the settings fail.
        SetModemLine(TIOCM_DTR, state.dtrControl != DtrControl::Disable);
        SetModemLine(TIOCM_RTS, state.rtsControl != RtsControl::Disable);
        return true;
    }

    bool SetEventMask(std::uint32_t) override { return m_fd >= 0; }

    bool SetTimeouts(const CommTimeouts& timeouts) override {
        if (m_fd < 0) return false;
        m_timeouts = timeouts;
        return true;
    }

    bool Purge(unsigned flags) override {
        if (m_fd < 0) return false;
        bool ok = true;
        if (flags & kPurgeRxClear) {
            // Bytes taken from the driver but not yet handed out were received
            // before the purge too.
            m_pendingBegin = m_pendingEnd = 0;
            ok = ::tcflush(m_fd, TCIFLUSH) == 0 && ok;
        }
        if (flags & kPurgeTxClear) ok = ::tcflush(m_fd, TCOFLUSH) == 0 && ok;
        return ok;
    }

    bool Escape(EscapeCode code) override {
        if (m_fd < 0) return false;
        switch (code) {
            case EscapeCode::SetDtr:
                return SetModemLine(TIOCM_DTR, true);
            case EscapeCode::ClrDtr:
                return SetModemLine(TIOCM_DTR, false);
            case EscapeCode::SetRts:
                return SetModemLine(TIOCM_RTS, true);
            case EscapeCode::ClrRts:
                return SetModemLine(TIOCM_RTS, false);
        }
        return false;
    }

    ByteRead ReadByte(std::uint8_t* dest) override {
        if (m_fd < 0 || dest == nullptr) return {ByteRead::Status::Failed, 0};
        if (TakePending(dest)) return {ByteRead::Status::Immediate, 1};
        const int fill = Fill();
        if (fill < 0) return {ByteRead::Status::Failed, 0};
        if (fill > 0 && TakePending(dest)) return {ByteRead::Status::Immediate, 1};
        // Nothing there yet: wait for the first byte within the bound.
        const int bound = OneByteReadBound(m_timeouts);
        if (bound == 0) return {ByteRead::Status::Immediate, 0};
        const int revents = PollFor(m_fd, POLLIN, bound);
        if (revents < 0) return {ByteRead::Status::Failed, 0};
        if (revents == 0) return {ByteRead::Status::Waited, 0};
        const int got = Fill();
        if (got < 0) return {ByteRead::Status::Failed, 0};
        if (got > 0 && TakePending(dest)) return {ByteRead::Status::Waited, 1};
        if (revents & (POLLHUP | POLLERR | POLLNVAL)) return {ByteRead::Status::Failed, 0};
        return {ByteRead::Status::Waited, 0};
    }

    // What has come, in one read of the driver (the bytes already taken from
    // it first); with nothing there, one poll for the first byte.
    ChunkRead ReadUpTo(std::uint8_t* dest, int n, std::int64_t waitMicros) override {
        if (m_fd < 0 || dest == nullptr) return {ByteRead::Status::Failed, 0, true};
        if (n <= 0) return {ByteRead::Status::Immediate, 0, true};
        int got = TakeWhatHasCome(dest, n);
        if (got < 0) return {ByteRead::Status::Failed, 0, true};
        if (got > 0 || waitMicros <= 0) return {ByteRead::Status::Immediate, got, true};
        const std::int64_t waitMs = (waitMicros + 999) / 1000;
        const int revents = PollFor(m_fd, POLLIN, waitMs > INT_MAX ? INT_MAX : int(waitMs));
        if (revents < 0) return {ByteRead::Status::Failed, 0, true};
        if (revents == 0) return {ByteRead::Status::Waited, 0, true};
        got = TakeWhatHasCome(dest, n);
        if (got < 0) return {ByteRead::Status::Failed, 0, true};
        if (got == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)))
            return {ByteRead::Status::Failed, 0, true};
        return {ByteRead::Status::Waited, got, true};
    }

    int Write(const std::uint8_t* data, int n) override {
        if (m_fd < 0 || data == nullptr || n <= 0) return 0;
        const int bound = WriteBound(m_timeouts, n);
        const std::int64_t deadline = bound < 0 ? 0 : NowMs() + bound;
        int total = 0;
        while (total < n) {
            const ssize_t w = ::write(m_fd, data + total, std::size_t(n - total));
            if (w > 0) {
                total += int(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return total;
            int left = -1;
            if (bound >= 0) {
                const std::int64_t l = deadline - NowMs();
                if (l <= 0) return total;
                left = int(l);
            }
            const int revents = PollFor(m_fd, POLLOUT, left);
            if (revents <= 0 || (revents & (POLLERR | POLLNVAL))) return total;
        }
        return total;
    }

#ifdef __linux__
    // The low-latency flag of the serial driver (ftdi_sio then runs its
    // latency timer at 1 ms). A normal user may set it; a pseudo-terminal or a
    // driver without the call answers ENOTTY.
    DriverAnswer GetLowLatency(bool& on) override {
        on = false;
        if (m_fd < 0) return {false, "the port is not open"};
        serial_struct info{};
        if (::ioctl(m_fd, TIOCGSERIAL, &info) != 0) return {false, std::strerror(errno)};
        on = (info.flags & ASYNC_LOW_LATENCY) != 0;
        return {true, {}};
    }

    DriverAnswer SetLowLatency(bool on) override {
        if (m_fd < 0) return {false, "the port is not open"};
        serial_struct info{};
        if (::ioctl(m_fd, TIOCGSERIAL, &info) != 0) return {false, std::strerror(errno)};
        if (on)
            info.flags |= ASYNC_LOW_LATENCY;
        else
            info.flags &= ~ASYNC_LOW_LATENCY;
        if (::ioctl(m_fd, TIOCSSERIAL, &info) != 0) return {false, std::strerror(errno)};
        return {true, {}};
    }

    // The adapter's latency_timer attribute in sysfs (FTDI chips have one).
    int ReadLatencyTimer() override {
        const std::string path = LatencyTimerPath();
        if (path.empty()) return -1;
        std::ifstream in(path);
        int ms = -1;
        if (!(in >> ms) || ms < 0) return -1;
        return ms;
    }

    DriverAnswer WriteLatencyTimer(int ms) override {
        const std::string path = LatencyTimerPath();
        if (path.empty()) return {false, "the adapter has no latency timer"};
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return {false, std::strerror(errno)};
        const std::string text = std::to_string(ms) + "\n";
        const ssize_t w = ::write(fd, text.data(), text.size());
        const int error = errno;
        ::close(fd);
        if (w != ssize_t(text.size())) return {false, std::strerror(w < 0 ? error : EIO)};
        return {true, {}};
    }
#endif

  private:
#ifdef __linux__
    // <sysfs>/class/tty/<name>/device/latency_timer of the open device, when
    // it exists.
    std::string LatencyTimerPath() const {
        if (m_fd < 0 || m_path.empty()) return std::string();
        char resolved[PATH_MAX];
        const char* real = ::realpath(m_path.c_str(), resolved);
        const std::string device = real != nullptr ? std::string(real) : m_path;
        const std::string name = device.substr(device.rfind('/') + 1);
        const std::string path = SysfsRoot() + "/class/tty/" + name + "/device/latency_timer";
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? path : std::string();
    }
#endif

    bool SetModemLine(int line, bool on) {
        int bits = line;
        return ::ioctl(m_fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
    }

    bool TakePending(std::uint8_t* dest) {
        if (m_pendingBegin >= m_pendingEnd) return false;
        *dest = m_pending[m_pendingBegin++];
        return true;
    }

    // Up to n bytes of those taken from the driver before and, when they are
    // fewer, of what it holds now: one read of the driver at most, so bytes
    // that keep coming are left for the next call rather than chased.
    // Without waiting; -1 when the device failed before any byte came.
    int TakeWhatHasCome(std::uint8_t* dest, int n) {
        int got = 0;
        for (bool filled = false; got < n;) {
            if (m_pendingBegin >= m_pendingEnd) {
                if (filled) break;
                filled = true;
                const int fill = Fill();
                if (fill < 0) return got > 0 ? got : -1;
                if (fill == 0) break;
            }
            const std::size_t take = std::min(m_pendingEnd - m_pendingBegin, std::size_t(n - got));
            std::memcpy(dest + got, m_pending + m_pendingBegin, take);
            m_pendingBegin += take;
            got += int(take);
        }
        return got;
    }

    // Takes what the driver holds (without waiting) into the pending bytes.
    // Returns the number taken, or -1 when the device failed.
    int Fill() {
        m_pendingBegin = m_pendingEnd = 0;
        for (;;) {
            const ssize_t r = ::read(m_fd, m_pending, sizeof m_pending);
            if (r > 0) {
                m_pendingEnd = std::size_t(r);
                return int(r);
            }
            if (r == 0) return 0;
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
            return -1;  // EIO: the other side of the line is gone
        }
    }

    PortResolver m_resolver;
    PortOpenFailure m_failure;
    std::string m_path;
    int m_fd = -1;
    CommTimeouts m_timeouts{};
    DtrControl m_dtrControl = DtrControl::Enable;
    RtsControl m_rtsControl = RtsControl::Enable;
    std::uint8_t m_pending[4096];
    std::size_t m_pendingBegin = 0;
    std::size_t m_pendingEnd = 0;
};

}  // namespace

std::unique_ptr<CommDevice> MakePlatformCommDevice(PortResolver resolver) {
    return std::make_unique<PosixCommDevice>(std::move(resolver));
}

}  // namespace tav
