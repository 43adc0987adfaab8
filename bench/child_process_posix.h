#pragma once
// What the benchmarks that start the programs share: finding the built
// programs, a monotonic clock, the sample firmware, and ending a radio.
// Starting a program (without a shell) and reading its output files is the
// end-to-end tests' own (tests/support/spawn_child_posix.h).
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "spawn_child_posix.h"

#ifndef TAV_RADIO_SIM
#define TAV_RADIO_SIM ""
#endif
#ifndef TAV_CLI
#define TAV_CLI ""
#endif
#ifndef TAV_FWGEN
#define TAV_FWGEN ""
#endif

namespace tav::bench {

// Raises this process's priority by 10 (children take it), where allowed;
// true when it was raised.
inline bool RaisePriority() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    return errno == 0 && setpriority(PRIO_PROCESS, 0, nice - 10 < -20 ? -20 : nice - 10) == 0;
}

using test::ReadFile;
using test::SpawnChild;

// A program as the build wired it in (TAV_RADIO_SIM, TAV_CLI, TAV_FWGEN),
// else at its place in the build tree relative to the benchmark.
inline std::string Program(const char* built, const char* relative) {
    if (*built && std::filesystem::exists(built)) return built;
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (self.parent_path() / relative).lexically_normal().string();
}

inline double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Writes a HEX file of `blocks` blocks (tav-fwgen, seed 540) to `out`; its
// outputs go beside it into dir. Empty on success, else tav-fwgen's stderr.
inline std::string MakeHex(const std::string& dir, int blocks, const std::string& out) {
    const pid_t gen = SpawnChild({Program(TAV_FWGEN, "../tools/fwgen/tav-fwgen"), "--blocks",
                                  std::to_string(blocks), "--seed", "540", "--out", out},
                                 dir + "/fwgen.out", dir + "/fwgen.err");
    int status = 0;
    if (gen < 0 || waitpid(gen, &status, 0) != gen || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string err = ReadFile(dir + "/fwgen.err");
        return err.empty() ? "tav-fwgen did not run" : err;
    }
    return {};
}

// A radio ends by itself after the end command; one still running after two
// seconds is stopped.
inline void AwaitOrStopRadio(pid_t sim) {
    using namespace std::chrono_literals;
    if (sim < 0) return;
    for (int i = 0; i < 400; ++i) {
        if (waitpid(sim, nullptr, WNOHANG) == sim) return;
        std::this_thread::sleep_for(5ms);
    }
    kill(sim, SIGTERM);
    waitpid(sim, nullptr, 0);
}

}  // namespace tav::bench
