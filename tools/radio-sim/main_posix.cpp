// radio-sim: a radio's boot loader on a pseudo-terminal, for tests, the demo
// and benchmarks. The first line on stdout is "PTY <slave path>"; then one
// line per protocol event ("synced", "product-request", "block 0003 ack",
// "write-complete", "end", ...). With --replay it plays the radio of a saved
// trace instead (replay.h).
#include <cstdio>
#include <optional>
#include <string>

#include "options_posix.h"
#include "server_posix.h"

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
    WakeUpOnTime();
    TakeSignalsWhileWaiting();
    return Serve(options);
}
