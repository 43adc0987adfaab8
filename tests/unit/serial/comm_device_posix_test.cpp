// The POSIX serial device on a real pseudo-terminal; the test plays the
// radio's side on the master.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "protocol/clock.h"
#include "serial/comm_device.h"
#include "serial/comm_port.h"

namespace tav {
namespace {

const StopBits kOneStopBit = StopBits::One;

class Pty {
  public:
    Pty() {
        int slave = -1;
        char name[256] = {};
        if (::openpty(&m_master, &slave, name, nullptr, nullptr) == 0) {
            m_path = name;
            ::close(slave);  // the device under test opens it by name
        }
    }
    ~Pty() {
        if (m_master >= 0) ::close(m_master);
    }
    const std::string& path() const { return m_path; }
    int master() const { return m_master; }

    std::string ReadMaster(std::size_t n, int timeoutMs = 1000) {
        std::string got;
        while (got.size() < n) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0) break;
            char buffer[256];
            const ssize_t r = ::read(m_master, buffer, std::min(sizeof buffer, n - got.size()));
            if (r <= 0) break;
            got.append(buffer, std::size_t(r));
        }
        return got;
    }
    void WriteMaster(const std::string& bytes) {
        ASSERT_EQ(::write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

  private:
    int m_master = -1;
    std::string m_path;
};

PortResolver ResolverFor(const std::string& path) {
    return [path](int n) { return n == 7 ? path : std::string(); };
}

LineState Line8N1(std::uint32_t baud) {
    LineState line;
    line.baudRate = baud;
    return line;
}

double MsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

TEST(PosixCommDevice, OpensExclusivelyAndOnlyKnownPorts) {
    Pty pty;
    ASSERT_FALSE(pty.path().empty());
    auto device = MakePlatformCommDevice(ResolverFor(pty.path()));
    auto other = MakePlatformCommDevice(ResolverFor(pty.path()));
    EXPECT_FALSE(device->Open(8));  // no such port
    ASSERT_TRUE(device->Open(7));
    EXPECT_FALSE(other->Open(7));  // shared with nobody
    EXPECT_TRUE(device->Close());
    EXPECT_FALSE(device->IsOpen());
    EXPECT_TRUE(other->Open(7));  // free again once closed
    EXPECT_TRUE(other->Close());
}

std::string OwnProcessName() {
    std::ifstream in("/proc/self/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

PortOpenFailure FailedOpen(const std::string& path) {
    auto device = MakePlatformCommDevice([path](int) { return path; });
    EXPECT_FALSE(device->Open(1)) << path;
    return device->LastOpenFailure();
}

TEST(PosixCommDevice, FailedOpenSaysWhy) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tav-open-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "fw.tav").string();
    std::ofstream(file) << "not a port";

    struct {
        std::string path;
        PortOpenReason reason;
    } cases[] = {
        {(folder / "ttyUSB9").string(), PortOpenReason::NoSuchDevice},
        {file, PortOpenReason::NotSerial},
        {folder.string(), PortOpenReason::NotSerial},
        {"/dev/null", PortOpenReason::NotSerial},
    };
    for (const auto& c : cases) {
        const PortOpenFailure failure = FailedOpen(c.path);
        EXPECT_EQ(failure.reason, c.reason) << c.path;
        EXPECT_EQ(failure.device, c.path);
    }
    auto device = MakePlatformCommDevice(ResolverFor(file));
    EXPECT_FALSE(device->Open(8));  // a number no device stands behind
    EXPECT_EQ(device->LastOpenFailure().reason, PortOpenReason::NoSuchDevice);
    std::filesystem::remove_all(folder);

    // Held by this process, then by another one: the holder is named.
    Pty pty;
    auto holder = MakePlatformCommDevice(ResolverFor(pty.path()));
    ASSERT_TRUE(holder->Open(7));
    PortOpenFailure failure = FailedOpen(pty.path());
    EXPECT_EQ(failure.reason, PortOpenReason::InUse);
    EXPECT_EQ(failure.pid, ::getpid());
    EXPECT_EQ(failure.process, OwnProcessName());
    holder->Close();

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        auto own = MakePlatformCommDevice(ResolverFor(pty.path()));
        const char ok = own->Open(7) ? '1' : '0';
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, '1');
    failure = FailedOpen(pty.path());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(failure.reason, PortOpenReason::InUse);
    EXPECT_EQ(failure.pid, child);
}

// What a user outside the device's group is told to join: the group only
// where joining it helps.
TEST(PosixCommDevice, PermissionDeniedNamesAGroupOnlyWhenItGrantsAccess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const group* dialout = ::getgrnam("dialout");
    if (dialout == nullptr) GTEST_SKIP() << "no dialout group";
    const struct {
        gid_t gid;
        mode_t mode;
        const char* group;
    } cases[] = {
        {dialout->gr_gid, 0660, "dialout"},  // as udev leaves a USB adapter
        {dialout->gr_gid, 0640, ""},         // the group may not write
        {0, 0600, ""},                       // root's own device
        {0, 0660, ""},                       // joining root's group is no advice
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.gid) + " " + std::to_string(c.mode));
        Pty pty;
        ASSERT_EQ(::chown(pty.path().c_str(), 0, c.gid), 0);
        ASSERT_EQ(::chmod(pty.path().c_str(), c.mode), 0);
        int result[2];
        ASSERT_EQ(::pipe(result), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            const uid_t nobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
            const PortOpenFailure failure = FailedOpen(pty.path());
            const std::string text = std::to_string(int(failure.reason)) + " " + failure.group;
            (void)!::write(result[1], text.data(), text.size());
            ::_exit(0);
        }
        ::close(result[1]);
        char buffer[128] = {};
        const ssize_t n = ::read(result[0], buffer, sizeof buffer - 1);
        ::close(result[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_GT(n, 0);
        EXPECT_EQ(std::string(buffer), std::to_string(int(PortOpenReason::PermissionDenied)) + " " + c.group);
    }
}

TEST(PosixCommDevice, KeepsTheSpeedAndReadsWithinTheTimeOut) {
    Pty pty;
    auto device = MakePlatformCommDevice(ResolverFor(pty.path()));
    ASSERT_TRUE(device->Open(7));
    for (std::uint32_t baud : {38400u, 115200u, 230400u}) {
        ASSERT_TRUE(device->SetLineState(Line8N1(baud)));
        LineState back;
        ASSERT_TRUE(device->GetLineState(back));
        EXPECT_EQ(back.baudRate, baud);
        EXPECT_EQ(back.byteSize, 8);
        EXPECT_EQ(back.parity, Parity::None);
        EXPECT_EQ(back.stopBits, StopBits::One);
    }
    EXPECT_FALSE(device->SetLineState(Line8N1(12345)));  // a speed the driver does not have
    ASSERT_TRUE(device->SetTimeouts(CommPort::kOpenTimeouts));

    // A silent line: the one-byte read waits its 200 ms, then gives up.
    std::uint8_t byte = 0;
    auto t0 = std::chrono::steady_clock::now();
    ByteRead r = device->ReadByte(&byte);
    const double waited = MsSince(t0);
    EXPECT_EQ(r.status, ByteRead::Status::Waited);
    EXPECT_EQ(r.delivered, 0);
    EXPECT_GE(waited, 195.0);
    EXPECT_LT(waited, 400.0);

    // Written bytes reach the other side; its bytes come back one read each,
    // as soon as they are there.
    const std::uint8_t frame[4] = {0x5C, 0x00, 0x01, 0x5D};
    EXPECT_EQ(device->Write(frame, 4), 4);
    EXPECT_EQ(pty.ReadMaster(4), std::string("\x5C\x00\x01\x5D", 4));
    pty.WriteMaster("\x06\x5A");
    t0 = std::chrono::steady_clock::now();
    r = device->ReadByte(&byte);
    EXPECT_EQ(r.delivered, 1);
    EXPECT_EQ(byte, 0x06);
    EXPECT_LT(MsSince(t0), 100.0);
    r = device->ReadByte(&byte);
    EXPECT_EQ(r.status, ByteRead::Status::Immediate);
    EXPECT_EQ(byte, 0x5A);

    // A purge drops what came before it, not what comes after.
    pty.WriteMaster("\x11");
    ::usleep(20'000);
    ASSERT_TRUE(device->Purge(CommPort::kPurgeAll));
    pty.WriteMaster("\x22");
    r = device->ReadByte(&byte);
    EXPECT_EQ(r.delivered, 1);
    EXPECT_EQ(byte, 0x22);

    // A pseudo-terminal has no modem lines.
    EXPECT_FALSE(device->Escape(EscapeCode::SetDtr));
    EXPECT_TRUE(device->Close());
}

TEST(PosixCommDevice, ReadFailsWhenTheOtherSideHangsUp) {
    auto pty = std::make_unique<Pty>();
    auto device = MakePlatformCommDevice(ResolverFor(pty->path()));
    ASSERT_TRUE(device->Open(7));
    ASSERT_TRUE(device->SetTimeouts(CommPort::kOpenTimeouts));
    pty.reset();  // the radio's side goes away
    std::uint8_t byte = 0;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(device->ReadByte(&byte).status, ByteRead::Status::Failed);
    EXPECT_LT(MsSince(t0), 100.0);
    const std::uint8_t b = 0;
    EXPECT_EQ(device->Write(&b, 1), 0);
}

// A read of what has come: all of it in one call up to the count, the rest
// left for the next read of either kind; with nothing there it returns at
// once, or waits its own bound (not the time-outs') and ends when a byte comes.
TEST(PosixCommDevice, ReadUpToTakesWhatHasComeOrWaitsItsOwnBound) {
    auto pty = std::make_unique<Pty>();
    auto device = MakePlatformCommDevice(ResolverFor(pty->path()));
    ASSERT_TRUE(device->Open(7));
    ASSERT_TRUE(device->SetLineState(Line8N1(230400)));
    ASSERT_TRUE(device->SetTimeouts(CommPort::kOpenTimeouts));
    std::uint8_t buffer[16] = {};

    auto t0 = std::chrono::steady_clock::now();
    ChunkRead r = device->ReadUpTo(buffer, 8, 0);
    EXPECT_EQ(r.status, ByteRead::Status::Immediate);
    EXPECT_EQ(r.delivered, 0);
    EXPECT_TRUE(r.bulk);
    EXPECT_LT(MsSince(t0), 20.0);
    t0 = std::chrono::steady_clock::now();
    r = device->ReadUpTo(buffer, 8, 30'000);
    EXPECT_EQ(r.status, ByteRead::Status::Waited);
    EXPECT_EQ(r.delivered, 0);
    EXPECT_GE(MsSince(t0), 29.0);
    EXPECT_LT(MsSince(t0), 150.0);

    pty->WriteMaster("0123456789");
    ::usleep(20'000);
    r = device->ReadUpTo(buffer, 6, 0);
    EXPECT_EQ(r.status, ByteRead::Status::Immediate);
    EXPECT_EQ(std::string(buffer, buffer + r.delivered), "012345");
    EXPECT_EQ(device->ReadByte(buffer).delivered, 1);
    EXPECT_EQ(buffer[0], '6');
    r = device->ReadUpTo(buffer, 8, 0);
    EXPECT_EQ(std::string(buffer, buffer + r.delivered), "789");

    const int master = pty->master();
    std::thread radio([master] {
        ::usleep(30'000);
        (void)!::write(master, "\x06", 1);
    });
    t0 = std::chrono::steady_clock::now();
    r = device->ReadUpTo(buffer, 8, 2'000'000);
    radio.join();
    EXPECT_EQ(r.status, ByteRead::Status::Waited);
    EXPECT_EQ(r.delivered, 1);
    EXPECT_EQ(buffer[0], 0x06);
    EXPECT_LT(MsSince(t0), 1000.0);

    pty.reset();  // the radio's side goes away
    t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(device->ReadUpTo(buffer, 8, 500'000).status, ByteRead::Status::Failed);
    EXPECT_LT(MsSince(t0), 100.0);
}

// The port layer over the real device: opening a pseudo-terminal as a port
// (whose modem lines are refused) and closing it again.
class SteadyPort final : public CommPort {
  public:
    using CommPort::CommPort;
    std::vector<std::string> debugLines;

  protected:
    void WaitMs(unsigned ms) override { m_clock.Sleep(ms); }
    void DebugOutput(const std::string& text) override { debugLines.push_back(text); }

  private:
    SteadyClock m_clock;
};

TEST(PosixCommDevice, PortLayerOpensAndClosesAPseudoTerminal) {
    Pty pty;
    auto device = MakePlatformCommDevice(ResolverFor(pty.path()));
    // Cable 1: closed twice, with the reopening.
    SteadyPort port(*device, PortSettings{7, 115200, 1}, kOneStopBit, LogSink());
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(port.OpenPort());
    EXPECT_GE(MsSince(t0), 140.0);
    const std::uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(port.WriteData(3, bytes), 3);
    EXPECT_EQ(pty.ReadMaster(3), std::string("\x01\x02\x03", 3));
    EXPECT_TRUE(port.ClosePort());
    EXPECT_EQ(port.debugLines, std::vector<std::string>{"port close retry.\n"});
    EXPECT_FALSE(device->IsOpen());
}

// A pseudo-terminal has no serial driver behind it: the low-latency call is
// refused as ENOTTY. The adapter's latency timer is read and set through the
// sysfs tree (here a fixture under TAV_SYSFS_ROOT, as radio-sim keeps one).
TEST(PosixCommDevice, LowLatencyOnAPseudoTerminalGoesThroughSysfs) {
    Pty pty;
    auto device = MakePlatformCommDevice(ResolverFor(pty.path()));
    ASSERT_TRUE(device->Open(7));
    bool on = true;
    const DriverAnswer get = device->GetLowLatency(on);
    EXPECT_FALSE(get.done);
    EXPECT_FALSE(on);
    EXPECT_EQ(get.systemText, std::strerror(ENOTTY));
    EXPECT_FALSE(device->SetLowLatency(true).done);
    EXPECT_EQ(device->ReadLatencyTimer(), -1);  // /sys has no pseudo-terminal adapter

    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("tav-sysfs-" + std::to_string(::getpid()));
    const std::string name = fs::canonical(pty.path()).filename().string();
    fs::create_directories(root / "class" / "tty" / name / "device");
    const fs::path timer = root / "class" / "tty" / name / "device" / "latency_timer";
    std::ofstream(timer) << "16\n";
    ::setenv("TAV_SYSFS_ROOT", root.c_str(), 1);
    EXPECT_EQ(device->ReadLatencyTimer(), 16);
    EXPECT_TRUE(device->WriteLatencyTimer(1).done);
    EXPECT_EQ(device->ReadLatencyTimer(), 1);
    std::string text;
    std::getline(std::ifstream(timer), text);
    EXPECT_EQ(text, "1");
    ::unsetenv("TAV_SYSFS_ROOT");
    fs::remove_all(root);
}

}  // namespace
}  // namespace tav
