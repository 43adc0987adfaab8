// bench_write: the time of a full write (540 blocks by default) through
// tav-cli into radio-sim over a pseudo-terminal, against what the protocol
// itself cannot go below.
//
//   (a) no line-rate emulation: floor = sync time + 200 ms settling
//       + N x 10 ms (the wait after each block send);
//   (b) line-rate emulation at 38400 and 230400 bit/s: floor = (a) + the wire
//       time, 10 bits per byte. A block is a 1030-byte frame whose echo runs
//       one byte behind it on the other wire (1031 byte times until the last
//       echo byte is in), then the 1-byte ACK: 1032 byte times per block.
//
// "Sync time" is measured: from the start of tav-cli to the moment the radio
// has the sync answer (A0), so it holds the program start, the image load
// and the port opening. The small fixed waits of identification and of the
// end commands (4 x 10 ms) count as overhead.
//
// The programs run with the priority raised by 10 nice steps where that is
// allowed, as the window raises its own at start-up; --no-raise keeps it.
//
//   (c) the debug log's cost: the write of (b) at 230400 bit/s without and
//       with --debug-log, in alternating pairs; the medians of elapsed and
//       CPU time, and the ratio of the logged write to the plain one.
//
// --byte-paced runs only (b), with radio-sim handing every byte to the PC on
// its own at the line rate (a UART without a FIFO): the PC's worst case for
// wake-ups, where its processor time per write is the figure to watch.
//
// Usage: bench_write [--blocks N] [--only a|38400|230400|log] [--pairs N] [--byte-paced] [--no-raise]
// [--keep] Reports elapsed time, floor, ratio, per-block overhead and the CPU time of tav-cli (user + system,
// from the child's resource usage).
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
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

struct Run {
    bool ok = false;
    double elapsedMs = 0;
    double syncMs = 0;        // tav-cli start -> radio has A0
    double firstBlockMs = 0;  // tav-cli start -> first block frame in
    double lastAckMs = 0;     // tav-cli start -> last block handled
    double cpuUserMs = 0, cpuSysMs = 0;
    double turnMeanMs = 0, turnMaxMs = 0, lateMeanMs = 0, lateMaxMs = 0, frameMeanMs = 0;
    int blocks = 0;
    std::vector<double> blockTimes;  // when the radio had each block frame
    std::string failure;
};

// One write: radio-sim (optionally at a line rate, optionally byte-paced),
// tav-cli write, both timed; with a debug log when debugLog names one (begun
// anew).
Run RunWrite(const std::string& dir, const std::string& image, int baud, bool emulate, bool bytePaced,
             const std::string& debugLog = {}) {
    Run run;
    const std::string simOut = dir + "/sim.out", simErr = dir + "/sim.err";
    std::vector<std::string> simArgs{Program(TAV_RADIO_SIM, "../tools/radio-sim/radio-sim"), "--timestamps",
                                     "--stats", "--linger", "0"};
    if (emulate) {
        simArgs.push_back("--baud");
        simArgs.push_back(std::to_string(baud));
        if (bytePaced) simArgs.push_back("--byte-paced");
    }
    const pid_t sim = SpawnChild(simArgs, simOut, simErr);
    if (sim < 0) {
        run.failure = "cannot start radio-sim";
        return run;
    }
    std::string device;
    for (int i = 0; i < 1000 && device.empty(); ++i) {
        std::string out = ReadFile(simOut);
        auto nl = out.find('\n');
        if (out.rfind("PTY ", 0) == 0 && nl != std::string::npos)
            device = out.substr(4, nl - 4);
        else
            std::this_thread::sleep_for(5ms);
    }
    if (device.empty()) {
        kill(sim, SIGKILL);
        waitpid(sim, nullptr, 0);
        run.failure = "radio-sim did not come up: " + ReadFile(simErr);
        return run;
    }

    // A known product: 230400 bit/s needs an identified cable.
    std::vector<std::string> cliArgs{Program(TAV_CLI, "../src/cli/tav-cli"),
                                     "write",
                                     image,
                                     "--port",
                                     device,
                                     "--baud",
                                     std::to_string(baud),
                                     "--cable",
                                     baud == 38400 ? "lc20" : "lc60"};
    if (!debugLog.empty()) {
        std::error_code ec;
        fs::remove(debugLog, ec);
        cliArgs.push_back("--debug-log");
        cliArgs.push_back(debugLog);
    }
    const double start = NowMs();
    const double startUs = start * 1000.0;
    pid_t cli = SpawnChild(cliArgs, dir + "/cli.out", dir + "/cli.err");
    int status = 0;
    rusage usage{};
    wait4(cli, &status, 0, &usage);
    run.elapsedMs = NowMs() - start;
    run.cpuUserMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
    run.cpuSysMs = usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;

    AwaitOrStopRadio(sim);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        run.failure = "tav-cli write failed: " + ReadFile(dir + "/cli.out") + ReadFile(dir + "/cli.err");
        return run;
    }
    std::istringstream events(ReadFile(simOut));
    std::string line;
    while (std::getline(events, line)) {
        long long turns = 0;
        if (std::sscanf(
                line.c_str(),
                "stats block-turns=%lld turn-mean-ms=%lf turn-max-ms=%lf late-mean-ms=%lf late-max-ms=%lf "
                "frame-mean-ms=%lf",
                &turns, &run.turnMeanMs, &run.turnMaxMs, &run.lateMeanMs, &run.lateMaxMs,
                &run.frameMeanMs) == 6)
            continue;
        long long us = 0;
        char text[64] = {};
        if (std::sscanf(line.c_str(), "%lld %63[^\n]", &us, text) != 2) continue;
        const double at = (us - startUs) / 1000.0;
        if (std::strcmp(text, "synced") == 0) run.syncMs = at;
        if (std::strncmp(text, "block ", 6) == 0) {
            run.blockTimes.push_back(at);
            if (run.blocks++ == 0) run.firstBlockMs = at;
            run.lastAckMs = at;
        }
    }
    run.ok = true;
    return run;
}

void Report(const char* title, const Run& run, int blocks, double wireMs) {
    if (!run.ok) {
        std::printf("%-26s FAILED: %s\n", title, run.failure.c_str());
        return;
    }
    const double fixedMs = 200.0 + blocks * 10.0;
    const double floorMs = run.syncMs + fixedMs + wireMs;
    const double transferMs = run.lastAckMs - run.firstBlockMs;
    const double perBlockFloor = 10.0 + wireMs / blocks;
    std::printf("%-26s elapsed %9.1f ms  floor %9.1f ms  ratio %.4f\n", title, run.elapsedMs, floorMs,
                run.elapsedMs / floorMs);
    std::printf("%-26s   sync %.1f ms, fixed waits %.1f ms, wire %.1f ms\n", "", run.syncMs, fixedMs, wireMs);
    std::printf("%-26s   transfer %.1f ms for %d blocks: %.3f ms/block (floor %.3f, overhead %.3f)\n", "",
                transferMs, run.blocks, run.blocks > 1 ? transferMs / (run.blocks - 1) : 0.0, perBlockFloor,
                run.blocks > 1 ? transferMs / (run.blocks - 1) - perBlockFloor : 0.0);
    if (run.blockTimes.size() > 2) {
        std::vector<double> steps;
        for (std::size_t i = 1; i < run.blockTimes.size(); ++i)
            steps.push_back(run.blockTimes[i] - run.blockTimes[i - 1]);
        std::sort(steps.begin(), steps.end());
        // Times are when the radio got to each frame, so one late wake-up
        // makes one step long and the next short: look at the median.
        std::printf("%-26s   block to block: median %.3f ms, 90th percentile %.3f ms\n", "",
                    steps[steps.size() / 2], steps[steps.size() * 9 / 10]);
    }
    std::printf(
        "%-26s   PC turn after each ACK (its 10 ms wait, its work, both pty hops): mean %.3f ms, max %.3f "
        "ms\n",
        "", run.turnMeanMs, run.turnMaxMs);
    std::printf("%-26s   radio, first frame byte read to ACK out: mean %.3f ms (line model %.3f ms)\n", "",
                run.frameMeanMs, wireMs / blocks);
    std::printf("%-26s   radio bytes late against the line model: mean %.3f ms, max %.3f ms\n", "",
                run.lateMeanMs, run.lateMaxMs);
    std::printf("%-26s   before first block %.1f ms, after last block %.1f ms\n", "", run.firstBlockMs,
                run.elapsedMs - run.lastAckMs);
    std::printf("%-26s   tav-cli CPU: user %.1f ms, system %.1f ms (%.0f%% of elapsed)\n", "", run.cpuUserMs,
                run.cpuSysMs, 100.0 * (run.cpuUserMs + run.cpuSysMs) / run.elapsedMs);
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// (c): pairs of writes at 230400 bit/s, plain and logged, one after the other.
void ReportDebugLog(const std::string& dir, const std::string& image, int pairs) {
    const char* title = "(c) debug log at 230400";
    const std::string log = dir + "/DebugLog.txt";
    std::vector<double> wall[2], cpu[2];
    std::uintmax_t logBytes = 0;
    for (int i = 0; i < pairs; ++i) {
        for (int logged = 0; logged < 2; ++logged) {
            const Run run = RunWrite(dir, image, 230400, true, false, logged ? log : std::string());
            if (!run.ok) {
                std::printf("%-26s FAILED: %s\n", title, run.failure.c_str());
                return;
            }
            wall[logged].push_back(run.elapsedMs);
            cpu[logged].push_back(run.cpuUserMs + run.cpuSysMs);
            std::printf("%-26s   %s: elapsed %.1f ms, tav-cli CPU %.1f ms\n",
                        i == 0 && logged == 0 ? title : "", logged ? "with the log   " : "without the log",
                        run.elapsedMs, run.cpuUserMs + run.cpuSysMs);
            if (logged) {
                std::error_code ec;
                logBytes = fs::file_size(log, ec);
                if (ec) logBytes = 0;
            }
        }
    }
    const double wallOff = Median(wall[0]), wallOn = Median(wall[1]);
    const double cpuOff = Median(cpu[0]), cpuOn = Median(cpu[1]);
    std::printf(
        "%-26s   median of %d: elapsed %.1f -> %.1f ms (ratio %.4f), CPU %.1f -> %.1f ms (ratio %.3f)\n", "",
        pairs, wallOff, wallOn, wallOn / wallOff, cpuOff, cpuOn, cpuOff > 0 ? cpuOn / cpuOff : 0.0);
    std::printf("%-26s   log of one write: %.1f MB\n", "", double(logBytes) / 1e6);
    std::printf("%-26s   target: elapsed ratio within 1.02\n", "");
}

// The processor time of one write, as a share of one core over its length.
void ReportProcessorTime(const Run& run, int blocks) {
    if (!run.ok) return;
    const double cpuMs = run.cpuUserMs + run.cpuSysMs;
    std::printf("%-26s   processor time per write: %.1f ms, %.3f ms per block, %.2f%% of a core\n", "", cpuMs,
                cpuMs / blocks, 100.0 * cpuMs / run.elapsedMs);
}

}  // namespace

int main(int argc, char** argv) {
    int blocks = 540;
    std::string only;
    bool keep = false;
    bool raise = true;
    int pairs = 3;
    bool bytePaced = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--blocks" && i + 1 < argc)
            blocks = std::atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--pairs" && i + 1 < argc)
            pairs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keep")
            keep = true;
        else if (a == "--no-raise")
            raise = false;
        else if (a == "--byte-paced")
            bytePaced = true;
        else {
            std::fprintf(
                stderr,
                "usage: bench_write [--blocks N] [--only a|38400|230400|log] [--pairs N] [--byte-paced] "
                "[--no-raise] [--keep]\n");
            return 64;
        }
    }
    // Children take our priority.
    bool raised = false;
    if (raise) raised = RaisePriority();
    char pattern[] = "/tmp/tav-bench-XXXXXX";
    const char* base = mkdtemp(pattern);
    if (!base) return 1;
    const std::string dir = base;
    const std::string image = dir + "/fw.hex";
    if (const std::string failure = MakeHex(dir, blocks, image); !failure.empty()) {
        std::fprintf(stderr, "bench_write: tav-fwgen failed: %s\n", failure.c_str());
        return 1;
    }
    std::printf("bench_write: %d blocks through tav-cli write into radio-sim (%s), priority %s\n", blocks,
                dir.c_str(), raised ? "raised by 10" : "normal");
    double load[3] = {};
    if (getloadavg(load, 3) > 0) std::printf("bench_write: load average %.2f on this machine\n", load[0]);

    if (!bytePaced && (only.empty() || only == "a")) {
        Run a = RunWrite(dir, image, 38400, false, false);
        Report("(a) no line-rate emulation", a, blocks, 0.0);
        if (a.ok) std::printf("%-26s   target: ratio within 1.15\n", "");
    }
    for (int baud : {38400, 230400}) {
        if (!only.empty() && only != std::to_string(baud)) continue;
        const double byteMs = 10.0 * 1000.0 / baud;
        const double wireMs = blocks * 1032.0 * byteMs;
        Run b = RunWrite(dir, image, baud, true, bytePaced);
        const std::string title = "(b) line rate " + std::to_string(baud) + (bytePaced ? " byte-paced" : "");
        Report(title.c_str(), b, blocks, wireMs);
        if (b.ok) std::printf("%-26s   target: ratio within 1.03\n", "");
        if (bytePaced) ReportProcessorTime(b, blocks);
    }
    if (!bytePaced && (only.empty() || only == "log")) ReportDebugLog(dir, image, pairs);
    if (!keep) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return 0;
}
