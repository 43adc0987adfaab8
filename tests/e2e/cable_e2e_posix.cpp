// tav-cli cable against radio-sim's emulated USB adapter: a good cable passes
// at every rate it may use and its latency timer is brought down; a broken and
// a noisy cable fail with what to check; a held port names its holder.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_support.h"

namespace tav::e2e {
namespace {

TEST(CableE2E, GoodCablePassesAtEveryRateAndGetsLowLatency) {
    TempDir dir;
    const std::vector<std::string> env{"TAV_PORTS_DIR=" + (dir / "ports"), "TAV_SYSFS_ROOT=" + (dir / "sys")};
    RadioSim sim(dir);
    ASSERT_TRUE(sim.Start({"--register", "7", "--cable", "lc60", "--adapter-latency", "16", "--sysfs",
                           dir / "sys", "--follow-baud"},
                          env))
        << sim.Errors();

    // The plain list keeps its three columns; --details adds the adapter.
    CliResult plain = RunCli(dir, CliPath(), {"ports"}, "", env);
    EXPECT_EQ(plain.out, "COM7 (LC-60)\t" + sim.device() + "\tLC-60 USB Programming Cable (COM7)\n");
    CliResult details = RunCli(dir, CliPath(), {"ports", "--details"}, "", env);
    EXPECT_NE(details.out.find("(COM7)\tFTDI 0403:6001\t16 ms\n"), std::string::npos) << details.out;

    CliResult check = RunCli(dir, CliPath(), {"cable", "--port", "COM7"}, "", env);
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    for (const char* text : {"Adapter:   FTDI (USB 0403:6001), \"LC-60 USB Programming Cable\"",
                             "driver ftdi_sio", "latency timer 16 ms", "TAV set the timer to 1 ms; now 1 ms",
                             " 38400 bit/s  pass  5158 of 5158 bytes echoed", "115200 bit/s  pass",
                             "230400 bit/s  pass", "full write of 540 blocks at 230400 bit/s: about",
                             "The cable echoes every byte at every rate it may use."})
        EXPECT_NE(check.out.find(text), std::string::npos) << text << "\n" << check.out;
    // The adapter learnt of the request through its latency_timer.
    EXPECT_TRUE(sim.WaitForEvent("adapter-latency 1", 2s)) << sim.Events();

    CliResult json = RunCli(dir, CliPath(), {"cable", "--port", "COM7", "--json"}, "", env);
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out.find('\n'), json.out.size() - 1) << json.out;
    for (const char* text : {"\"chipFamily\": \"FTDI\"", "\"timerMs\": 1,",
                             "{\"baud\": 230400, \"pass\": true", "\"pass\": true, \"message\""})
        EXPECT_NE(json.out.find(text), std::string::npos) << text << "\n" << json.out;
}

// A write asks for low latency as it opens the port, and its debug log says
// what was asked and answered.
TEST(CableE2E, WriteAsksTheAdapterForLowLatency) {
    TempDir dir;
    const std::vector<std::string> env{"TAV_SYSFS_ROOT=" + (dir / "sys")};
    RadioSim sim(dir);
    ASSERT_TRUE(sim.Start({"--adapter-latency", "16", "--sysfs", dir / "sys"}, env)) << sim.Errors();
    const std::string hex = dir / "fw.hex";
    ASSERT_EQ(RunCli(dir, FwgenPath(), {"--blocks", "2", "--seed", "19", "--out", hex}).status, 0);
    const std::string log = dir / "debug.log";
    CliResult write =
        RunCli(dir, CliPath(), {"write", hex, "--port", sim.device(), "--debug-log", log}, "", env);
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_NE(
        ReadFile(log).find("SRLCOM:LowLatency asked the driver for low-latency mode: refused (Inappropriate "
                           "ioctl for device); latency timer 16 ms, asked for 1 ms, now 1 ms"),
        std::string::npos)
        << ReadFile(log);
    EXPECT_TRUE(sim.WaitForEvent("adapter-latency 1", 2s)) << sim.Events();
}

TEST(CableE2E, BrokenAndNoisyCablesFailWithWhatToCheck) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--no-echo", "--silent"},
         "no echo at 38400 bit/s: the cable is unplugged at the PC side, or broken"},
        // A radio calls on the line: the cable is plugged in, only its send
        // side is broken.
        {{"--no-echo"},
         "no echo at 38400 bit/s, though a radio's sync bytes came: the cable is plugged in and a radio is "
         "on "
         "the line"},
        {{"--echo-noise", "0.02"}, "bytes came back wrong at 38400 bit/s: noise on the line, a wrong rate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        TempDir dir;
        RadioSim sim(dir);
        ASSERT_TRUE(sim.Start(c.args)) << sim.Errors();
        CliResult check = RunCli(dir, CliPath(), {"cable", "--port", sim.device()});
        EXPECT_EQ(check.status, 1) << check.out << check.err;
        EXPECT_NE(check.out.find("FAIL"), std::string::npos) << check.out;
        EXPECT_NE(check.out.find(c.says), std::string::npos) << check.out;
    }
}

TEST(CableE2E, HeldPortNamesItsHolder) {
    TempDir dir;
    RadioSim sim(dir);
    ASSERT_TRUE(sim.Start({})) << sim.Errors();
    const int fd = ::open(sim.device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    CliResult check = RunCli(dir, CliPath(), {"cable", "--port", sim.device()});
    ::close(fd);
    EXPECT_EQ(check.status, 66) << check.out << check.err;
    EXPECT_NE(check.out.find("Access:    held by process " + std::to_string(::getpid())), std::string::npos)
        << check.out;
    EXPECT_NE(check.out.find("is in use by another program (pid " + std::to_string(::getpid())),
              std::string::npos)
        << check.out;
    // The advice is the cable check's own, and the holder is a host finding.
    EXPECT_NE(check.out.find("close that program, then check the cable again."), std::string::npos)
        << check.out;
    EXPECT_EQ(check.out.find("write again"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("Host:      holder: " + sim.device() + " is held by process " +
                             std::to_string(::getpid())),
              std::string::npos)
        << check.out;
}

void WriteWithFolders(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, text);
}

// A lone byte held 16 ms by an adapter whose timer TAV cannot set costs every
// block's answer, even where the frames seem to beat the line.
TEST(CableE2E, LateLoneByteIsNotNothingThatMatters) {
    TempDir dir;
    RadioSim sim(dir);
    ASSERT_TRUE(sim.Start({"--no-radio", "--adapter-latency", "16"})) << sim.Errors();
    CliResult check = RunCli(dir, CliPath(), {"cable", "--port", sim.device()});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_EQ(check.out.find("nothing that matters"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("to a write: a lone byte takes"), std::string::npos) << check.out;
}

// What on the PC gets in the way, read from a made-up root and the emulated
// adapter's sysfs: none on a clean PC, then ModemManager and autosuspend,
// in the text and in the JSON.
TEST(CableE2E, HostFindingsInTheTextAndTheJson) {
    TempDir dir;
    const std::string root = dir / "host";
    const std::vector<std::string> env{"TAV_SYSFS_ROOT=" + (dir / "sys"), "TAV_HOST_ROOT=" + root};
    RadioSim sim(dir);
    ASSERT_TRUE(sim.Start({"--no-radio", "--adapter-latency", "1", "--sysfs", dir / "sys"}, env))
        << sim.Errors();
    WriteWithFolders(root + "/proc/1/comm", "systemd\n");

    CliResult clean = RunCli(dir, CliPath(), {"cable", "--port", sim.device(), "--json"}, "", env);
    EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
    EXPECT_NE(clean.out.find("\"host\": [], \"rates\""), std::string::npos) << clean.out;

    WriteWithFolders(root + "/proc/812/comm", "ModemManager\n");
    const std::string pty = sim.device().substr(sim.device().rfind('/') + 1);
    WriteWithFolders(dir / "sys" + "/devices/radio-sim/usb1/1-" + pty + "/power/control", "auto\n");
    CliResult found = RunCli(dir, CliPath(), {"cable", "--port", sim.device(), "--json"}, "", env);
    EXPECT_EQ(found.status, 0) << found.err;
    for (const char* text :
         {"\"host\": [{\"kind\": \"modemmanager\", \"text\": \"ModemManager runs (pid 812)",
          "{\"kind\": \"autosuspend\", \"text\": \"USB autosuspend is on",
          "\"fix\": \"Install TAV's udev rule"})
        EXPECT_NE(found.out.find(text), std::string::npos) << text << "\n" << found.out;
    CliResult text = RunCli(dir, CliPath(), {"cable", "--port", sim.device()}, "", env);
    for (const char* line : {"Host:      modemmanager: ModemManager runs (pid 812)",
                             "Host:      autosuspend: ", "           Fix: Install TAV's udev rule"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
}

}  // namespace
}  // namespace tav::e2e
