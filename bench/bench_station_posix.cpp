// bench_station: several simulated radios written at once by one
// `tav-cli station`, against a lone write of the same file, all with
// line-rate emulation. A write's time is the radio's own view of it, from its
// sync answer to the end command (radio-sim --timestamps), so program start
// and the wait for a radio do not count.
//
// With --byte-paced every radio hands the PC each byte on its own at the line
// rate (radio-sim --byte-paced), the worst case for the PC's wake-ups.
//
// Usage: bench_station [--radios N] [--blocks N] [--baud B] [--repeat N] [--byte-paced]
// Reports each radio's time against the lone write (target: within 1.05),
// tav-cli's processor time against its wall time, and the load average.
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process_posix.h"

namespace {

using namespace std::chrono_literals;
using namespace tav::bench;

struct Round {
    bool ok = false;
    std::vector<double> writeMs;  // per radio: sync answer to end command
    double wallMs = 0;
    double cpuMs = 0;  // tav-cli, user + system
    std::string failure;
};

// One station run over `radios` simulated radios registered as COM1..COMn.
Round RunStation(const std::string& dir, const std::string& image, int radios, int baud, bool bytePaced) {
    Round round;
    const std::string ports = dir + "/ports";
    std::filesystem::remove_all(ports);
    const std::vector<std::string> env{"TAV_PORTS_DIR=" + ports};
    std::vector<pid_t> sims;
    for (int i = 1; i <= radios; ++i) {
        const std::string name = dir + "/sim" + std::to_string(i);
        std::vector<std::string> simArgs{Program(TAV_RADIO_SIM, "../tools/radio-sim/radio-sim"),
                                         "--timestamps",
                                         "--linger",
                                         "0",
                                         "--baud",
                                         std::to_string(baud),
                                         "--register",
                                         std::to_string(i),
                                         "--cable",
                                         "lc60"};
        if (bytePaced) simArgs.push_back("--byte-paced");
        sims.push_back(SpawnChild(simArgs, name + ".out", name + ".err", "/dev/null", env));
    }
    // Each radio is up once its port link is there.
    for (int i = 1; i <= radios; ++i) {
        const std::string link = ports + "/com" + std::to_string(i);
        for (int k = 0; k < 1000 && !std::filesystem::exists(link); ++k) std::this_thread::sleep_for(5ms);
    }
    std::vector<std::string> args{Program(TAV_CLI, "../src/cli/tav-cli"),
                                  "station",
                                  image,
                                  "--baud",
                                  std::to_string(baud),
                                  "--rounds",
                                  "1"};
    for (int i = 1; i <= radios; ++i) {
        args.push_back("--port");
        args.push_back("COM" + std::to_string(i));
    }
    const double start = NowMs();
    const pid_t cli = SpawnChild(args, dir + "/station.out", dir + "/station.err", "/dev/null", env);
    int status = 0;
    rusage usage{};
    wait4(cli, &status, 0, &usage);
    round.wallMs = NowMs() - start;
    round.cpuMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
                  usage.ru_stime.tv_usec / 1e3;
    for (pid_t sim : sims) AwaitOrStopRadio(sim);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        round.failure =
            "tav-cli station failed: " + ReadFile(dir + "/station.out") + ReadFile(dir + "/station.err");
        return round;
    }
    for (int i = 1; i <= radios; ++i) {
        std::istringstream events(ReadFile(dir + "/sim" + std::to_string(i) + ".out"));
        long long synced = -1, ended = -1;
        std::string line;
        while (std::getline(events, line)) {
            long long us = 0;
            char text[64] = {};
            if (std::sscanf(line.c_str(), "%lld %63[^\n]", &us, text) != 2) continue;
            if (std::string(text) == "synced" && synced < 0) synced = us;
            if (std::string(text) == "end") ended = us;
        }
        if (synced < 0 || ended < 0) {
            round.failure = "radio " + std::to_string(i) + " has no sync or end";
            return round;
        }
        round.writeMs.push_back((ended - synced) / 1000.0);
    }
    round.ok = true;
    return round;
}

}  // namespace

int main(int argc, char** argv) {
    int radios = 8, blocks = 540, baud = 230400, repeat = 1;
    bool bytePaced = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--radios" && i + 1 < argc)
            radios = std::atoi(argv[++i]);
        else if (a == "--blocks" && i + 1 < argc)
            blocks = std::atoi(argv[++i]);
        else if (a == "--baud" && i + 1 < argc)
            baud = std::atoi(argv[++i]);
        else if (a == "--repeat" && i + 1 < argc)
            repeat = std::atoi(argv[++i]);
        else if (a == "--byte-paced")
            bytePaced = true;
        else {
            std::fprintf(stderr,
                         "usage: bench_station [--radios N] [--blocks N] [--baud B] [--repeat N] "
                         "[--byte-paced]\n");
            return 64;
        }
    }
    char pattern[] = "/tmp/tav-bench-station-XXXXXX";
    const char* base = mkdtemp(pattern);
    if (!base) return 1;
    const std::string dir = base;
    const std::string image = dir + "/fw.hex";
    if (const std::string failure = MakeHex(dir, blocks, image); !failure.empty()) {
        std::fprintf(stderr, "bench_station: tav-fwgen failed: %s\n", failure.c_str());
        return 1;
    }
    double load[3] = {};
    std::printf(
        "bench_station: %d blocks at %d bit/s%s, %d radios at once against one alone, %u processors\n",
        blocks, baud, bytePaced ? " byte-paced" : "", radios, std::thread::hardware_concurrency());
    for (int r = 0; r < repeat; ++r) {
        if (getloadavg(load, 3) > 0) std::printf("  load average before the run: %.2f\n", load[0]);
        const Round lone = RunStation(dir, image, 1, baud, bytePaced);
        if (!lone.ok) {
            std::printf("  lone write FAILED: %s\n", lone.failure.c_str());
            return 1;
        }
        const Round many = RunStation(dir, image, radios, baud, bytePaced);
        if (!many.ok) {
            std::printf("  %d radios FAILED: %s\n", radios, many.failure.c_str());
            return 1;
        }
        const double loneMs = lone.writeMs[0];
        std::printf("  lone write %.1f ms; tav-cli CPU %.1f ms (%.1f%% of its %.1f ms)\n", loneMs, lone.cpuMs,
                    100.0 * lone.cpuMs / lone.wallMs, lone.wallMs);
        double worst = 0;
        for (std::size_t i = 0; i < many.writeMs.size(); ++i) {
            std::printf("  radio %zu: %.1f ms, %.4f x the lone write\n", i + 1, many.writeMs[i],
                        many.writeMs[i] / loneMs);
            worst = std::max(worst, many.writeMs[i] / loneMs);
        }
        std::printf("  worst %.4f x (target: within 1.05); tav-cli CPU %.1f ms (%.1f%% of its %.1f ms)\n",
                    worst, many.cpuMs, 100.0 * many.cpuMs / many.wallMs, many.wallMs);
        // A write's share: the station's processor time spread over its radios.
        std::printf("  processor time per write: %.1f ms alone, %.1f ms each of %d at once\n", lone.cpuMs,
                    many.cpuMs / radios, radios);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
