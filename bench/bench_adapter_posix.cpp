// bench_adapter: a full write at 230400 bit/s through radio-sim's emulated
// USB serial adapter (latency timer 16 ms by default), once where TAV cannot
// reach the adapter's timer and once where it asks for low latency (the
// adapter shows its latency_timer in a sysfs folder, TAV_SYSFS_ROOT), beside
// the line's floor; then tav-cli cable on the same two adapters: its round
// trips and its estimate of the write against the measured one.
//
// The floor is bench_write's: the measured sync time, the 200 ms settling,
// 10 ms after each block send, and 1032 byte times of 10 bits per block.
//
// A write with no adapter at all (0) runs first, so that the ratios can also
// be read against it when the machine is busy.
//
// Usage: bench_adapter [--blocks N] [--latency MS] [--timer packet|last-byte] [--no-raise] [--keep]
// (--timer: when the adapter's timer starts, as radio-sim's --adapter-timer.)
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process_posix.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace tav::bench;

// The one rate for every run: it goes to radio-sim's --baud and tav-cli's --baud, into the floor's
// byte times, and is the key that finds the right rate's entry in the cable check's JSON.
constexpr int kBaud = 230400;
// Set from --timer in main before any radio-sim starts. StartSim passes it only when there is an
// adapter (latencyMs > 0).
std::string g_timer = "packet";  // radio-sim's --adapter-timer

// pid is whatever SpawnChild returned. An empty device means radio-sim never printed its PTY line,
// and failure then holds its stderr.
struct Sim {
    pid_t pid = -1;
    std::string device;
    std::string failure;
};

// radio-sim at 230400 bit/s behind the adapter (none for latencyMs 0); with a
// sysfs folder the PC can reach the adapter's latency timer.
Sim StartSim(const std::string& dir, const std::string& name, int latencyMs, const std::string& sysfs) {
    Sim sim;
    const std::string out = dir + "/" + name + ".out";
    std::vector<std::string> args{Program(TAV_RADIO_SIM, "../tools/radio-sim/radio-sim"),
                                  "--timestamps",
                                  "--linger",
                                  "0",
                                  "--baud",
                                  std::to_string(kBaud),
                                  "--follow-baud"};
    // With latencyMs 0 no adapter options are given, so radio-sim is a plain pty. This is case
    // (0).
    if (latencyMs > 0) {
        args.push_back("--adapter-latency");
        args.push_back(std::to_string(latencyMs));
        args.push_back("--adapter-timer");
        args.push_back(g_timer);
    }
    // Without --sysfs the adapter's latency timer stays out of the PC's reach, as in cases (1) and
    // (3).
    if (!sysfs.empty()) {
        args.push_back("--sysfs");
        args.push_back(sysfs);
    }
    sim.pid = SpawnChild(args, out, dir + "/" + name + ".err");
    // Polls the output up to 1000 times, 5 ms apart (about 5 s), and stops early if the spawn
    // failed. A first line "PTY /dev/pts/7\n" yields "/dev/pts/7".
    for (int i = 0; i < 1000 && sim.pid > 0 && sim.device.empty(); ++i) {
        const std::string text = ReadFile(out);
        const auto nl = text.find('\n');
        // The newline must be there too, so a half-written first line is not taken as the device.
        if (text.rfind("PTY ", 0) == 0 && nl != std::string::npos)
            sim.device = text.substr(4, nl - 4);
        else
            std::this_thread::sleep_for(5ms);
    }
    // On timeout the child is killed and reaped so no radio-sim runs on into the next measurement.
    if (sim.device.empty()) {
        if (sim.pid > 0) {
            kill(sim.pid, SIGKILL);
            waitpid(sim.pid, nullptr, 0);
        }
        sim.failure = "radio-sim did not come up: " + ReadFile(dir + "/" + name + ".err");
    }
    return sim;
}

// elapsedMs runs from just before tav-cli is spawned to its reaping. syncMs is the "synced" event
// measured from that same start. cpuMs is tav-cli's user plus system time.
struct Write {
    bool ok = false;
    double elapsedMs = 0, syncMs = 0, cpuMs = 0;
    std::string failure;
};

Write RunWrite(const std::string& dir, const std::string& image, int latencyMs, const std::string& sysfs) {
    Write w;
    const Sim sim = StartSim(dir, "write-sim", latencyMs, sysfs);
    if (sim.pid < 0 || sim.device.empty()) {
        w.failure = sim.failure;
        return w;
    }
    // TAV_SYSFS_ROOT is always set. Without sysfs it names dir/no-sysfs, a folder this benchmark
    // never creates, so tav-cli finds no latency timer to lower.
    const std::vector<std::string> env{"TAV_SYSFS_ROOT=" + (sysfs.empty() ? dir + "/no-sysfs" : sysfs)};
    // Taken before the spawn, so elapsed includes tav-cli's start-up.
    const double start = NowMs();
    const pid_t cli = SpawnChild({Program(TAV_CLI, "../src/cli/tav-cli"), "write", image, "--port",
                                  sim.device, "--baud", std::to_string(kBaud), "--cable", "lc60"},
                                 dir + "/cli.out", dir + "/cli.err", "/dev/null", env);
    int status = 0;
    rusage usage{};
    // wait4 reaps tav-cli and fills usage with that child's resource use alone.
    wait4(cli, &status, 0, &usage);
    w.elapsedMs = NowMs() - start;
    w.cpuMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
              usage.ru_stime.tv_usec / 1e3;
    AwaitOrStopRadio(sim.pid);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        w.failure = "tav-cli write failed: " + ReadFile(dir + "/cli.out") + ReadFile(dir + "/cli.err");
        return w;
    }
    // Each line of radio-sim's output is microseconds, then text. The time is turned into ms and
    // start is subtracted, so it is read on NowMs's clock. If several "synced" lines appear the
    // last wins; if none appears, syncMs stays 0.
    std::istringstream events(ReadFile(dir + "/write-sim.out"));
    std::string line;
    while (std::getline(events, line)) {
        long long us = 0;
        char text[64] = {};
        // %63[^\n] stops at the 63 characters text can hold beside its terminator.
        if (std::sscanf(line.c_str(), "%lld %63[^\n]", &us, text) == 2 && std::strcmp(text, "synced") == 0)
            w.syncMs = us / 1000.0 - start;
    }
    w.ok = true;
    return w;
}

// A number from the cable check's JSON: the first "key": value after `from`.
double JsonNumber(const std::string& json, const std::string& key, std::size_t from = 0) {
    // Needs exactly one space after the colon. The number starts key.size() + 4 characters past
    // the match: for "frameMs" that is the two quotes, the colon and the space, 11 characters in
    // all. A missing key gives -1.
    const std::size_t at = json.find("\"" + key + "\": ", from);
    return at == std::string::npos ? -1 : std::atof(json.c_str() + at + key.size() + 4);
}

struct Cable {
    bool ok = false;
    double oneByteMs = 0, oneByteMaxMs = 0, frameMs = 0, writeMs = 0, floorMs = 0;
    // -1 until read from the JSON.
    int timerMs = -1;
    std::string failure;
};

Cable RunCable(const std::string& dir, int latencyMs, const std::string& sysfs) {
    Cable c;
    const Sim sim = StartSim(dir, "cable-sim", latencyMs, sysfs);
    if (sim.pid < 0 || sim.device.empty()) {
        c.failure = sim.failure;
        return c;
    }
    const std::vector<std::string> env{"TAV_SYSFS_ROOT=" + (sysfs.empty() ? dir + "/no-sysfs" : sysfs)};
    const pid_t cli = SpawnChild(
        {Program(TAV_CLI, "../src/cli/tav-cli"), "cable", "--port", sim.device, "--cable", "lc60", "--json"},
        dir + "/cable.out", dir + "/cable.err", "/dev/null", env);
    int status = 0;
    // Only after tav-cli has exited is radio-sim stopped with SIGTERM and reaped.
    waitpid(cli, &status, 0);
    kill(sim.pid, SIGTERM);
    waitpid(sim.pid, nullptr, 0);
    const std::string json = ReadFile(dir + "/cable.out");
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        c.failure = "tav-cli cable failed: " + json + ReadFile(dir + "/cable.err");
        return c;
    }
    // Read from the start of the JSON, not from the rate entry.
    c.timerMs = int(JsonNumber(json, "timerMs"));
    // The remaining numbers are searched from the 230400 entry on, so each comes from that rate's
    // object and not from an earlier one. If the entry is missing, every search starts at npos,
    // all values become -1, and ok stays false.
    const std::size_t rate = json.find("{\"baud\": " + std::to_string(kBaud));
    c.oneByteMs = JsonNumber(json, "oneByteMs", rate);
    c.oneByteMaxMs = JsonNumber(json, "oneByteMaxMs", rate);
    c.frameMs = JsonNumber(json, "frameMs", rate);
    c.writeMs = JsonNumber(json, "writeMs", rate);
    c.floorMs = JsonNumber(json, "floorMs", rate);
    c.ok = rate != std::string::npos;
    return c;
}

void Report(const char* title, const Write& w, int blocks) {
    if (!w.ok) {
        std::printf("%-34s FAILED: %s\n", title, w.failure.c_str());
        return;
    }
    // Byte times: blocks x 1032 bytes x 10 bits / 230400. For 540 blocks that is 5,572,800,000 /
    // 230400 = 24187.5 ms.
    const double wireMs = blocks * 1032.0 * 10.0 * 1000.0 / kBaud;
    // For 540 blocks: syncMs + 200 + 5400 + 24187.5 = syncMs + 29787.5 ms.
    const double floorMs = w.syncMs + 200.0 + blocks * 10.0 + wireMs;
    // The ratio is elapsed over floor. Per block is the excess over the floor spread over the
    // blocks. CPU is tav-cli's processor time as a percentage of wall time.
    std::printf("%-34s elapsed %9.1f ms  floor %9.1f ms  ratio %.4f  (+%.2f ms/block, tav-cli CPU %.0f%%)\n",
                title, w.elapsedMs, floorMs, w.elapsedMs / floorMs, (w.elapsedMs - floorMs) / blocks,
                100.0 * w.cpuMs / w.elapsedMs);
}

void ReportCable(const char* title, const Cable& c, const Write& w, int blocks) {
    if (!c.ok) {
        std::printf("%-34s FAILED: %s\n", title, c.failure.c_str());
        return;
    }
    std::printf("%-34s timer %d ms; round trip 1 byte %.2f ms (max %.2f), block frame %.2f ms\n", title,
                c.timerMs, c.oneByteMs, c.oneByteMaxMs, c.frameMs);
    // The check estimates 540 blocks from the settling on; the same for this
    // write's blocks, against the measured write without its sync time.
    const double estimate = 200.0 + blocks * (c.frameMs + 10.0);
    if (w.ok) {
        // syncMs is taken off because the estimate starts at the settling.
        const double measured = w.elapsedMs - w.syncMs;
        std::printf("%-34s   estimate %.1f ms against the measured write after sync %.1f ms: %.3f\n", "",
                    estimate, measured, estimate / measured);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int blocks = 540;
    int latency = 16;
    bool keep = false;
    bool raise = true;
    // An unknown option, or a value option given last with no value, prints the usage and exits
    // 64.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--blocks" && i + 1 < argc)
            blocks = std::atoi(argv[++i]);
        else if (a == "--latency" && i + 1 < argc)
            latency = std::atoi(argv[++i]);
        else if (a == "--timer" && i + 1 < argc)
            g_timer = argv[++i];
        else if (a == "--keep")
            keep = true;
        else if (a == "--no-raise")
            raise = false;
        else {
            std::fprintf(stderr,
                         "usage: bench_adapter [--blocks N] [--latency MS] [--timer packet|last-byte] "
                         "[--no-raise] [--keep]\n");
            return 64;
        }
    }
    bool raised = false;
    // The result is only reported in the header line.
    if (raise) raised = RaisePriority();
    // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/tav-bench-adapter-XXXXXX";
    const char* base = mkdtemp(pattern);
    if (!base) return 1;
    const std::string dir = base;
    const std::string image = dir + "/fw.hex";
    if (const std::string failure = MakeHex(dir, blocks, image); !failure.empty()) {
        std::fprintf(stderr, "bench_adapter: tav-fwgen failed: %s\n", failure.c_str());
        return 1;
    }
    std::printf(
        "bench_adapter: %d blocks at %d bit/s through an emulated adapter with a %d ms latency timer from "
        "its %s (%s), "
        "priority %s\n",
        blocks, kBaud, latency, g_timer == "packet" ? "last packet" : "last byte", dir.c_str(),
        raised ? "raised by 10" : "normal");
    // Created empty and handed only to cases (2) and (4). radio-sim receives it through --sysfs,
    // tav-cli through TAV_SYSFS_ROOT.
    const std::string sysfs = dir + "/sys";
    fs::create_directories(sysfs);
    double load[3] = {};
    // Prints the one-minute load only when getloadavg returns it.
    if (getloadavg(load, 3) > 0) std::printf("bench_adapter: load average %.2f on this machine\n", load[0]);
    // Each RunWrite starts its own radio-sim but reuses the same cli.out, cli.err and
    // write-sim.out in dir, overwriting the previous run's.
    const Write bare = RunWrite(dir, image, 0, "");
    Report("(0) no adapter: plain pty", bare, blocks);
    std::printf("%-34s   target: within 1.01 of the floor on a quiet machine, tav-cli CPU within 5%%\n", "");
    const Write plain = RunWrite(dir, image, latency, "");
    Report("(1) timer out of TAV's reach", plain, blocks);
    const Write low = RunWrite(dir, image, latency, sysfs);
    Report("(2) TAV asks for low latency", low, blocks);
    std::printf("%-34s   target: (2) within 1.02 of the floor\n", "");
    // Ratios to (0) are printed only when all three writes succeeded.
    if (bare.ok && plain.ok && low.ok)
        std::printf("%-34s   against (0): (1) %.4f, (2) %.4f\n", "", plain.elapsedMs / bare.elapsedMs,
                    low.elapsedMs / bare.elapsedMs);
    // Each cable check is paired with the write on the same adapter setting, so its estimate is
    // set against that write.
    const Cable plainCable = RunCable(dir, latency, "");
    ReportCable("(3) tav-cli cable on adapter (1)", plainCable, plain, blocks);
    const Cable lowCable = RunCable(dir, latency, sysfs);
    ReportCable("(4) tav-cli cable on adapter (2)", lowCable, low, blocks);
    std::printf("%-34s   target: estimates within 5%% of the measured writes\n", "");
    // --keep leaves the folder with every output file. The error_code keeps a failed removal from
    // throwing.
    if (!keep) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Exits 0 even when runs failed; failures only appear in the report.
    return 0;
}
