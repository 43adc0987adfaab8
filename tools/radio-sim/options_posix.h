#pragma once
// radio-sim's command line: what the radio is told to be and do, its exit
// statuses, and the checks made before any line is set up.
#include <optional>
#include <string>
#include <vector>

#include "boot_loader.h"
#include "job/line_trace.h"

namespace tav::sim {

enum ExitStatus : int {
    kEnded = 0,    // the end command came (or --stay was stopped after one)
    kFailure = 1,  // the pseudo-terminal or a link could not be set up
    kUsage = 2,
    kStopped = 3,    // stopped by a signal before any end command
    kHungUp = 4,     // hung up the line as told by --hangup-at-block (or by the replayed trace)
    kBadTrace = 5,   // the --replay trace cannot be read or has no radio to play
    kLeftEarly = 6,  // --replay: the PC let the line go before the trace's end
};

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

// Reads the command line into `options`. Returns the status to end with at
// once: 0 after --help or --version, kUsage after a usage error (both said by
// the parser); nothing when the radio is to be served.
std::optional<int> ParseOptions(int argc, const char* const* argv, Options& options);

// The usage error of options that exclude or need each other, for stderr
// after "radio-sim: "; empty when they go together.
std::string ValidateOptions(const Options& options);

// Sets the counts of the counted faults from their flags and --times.
void ApplyCountedFaults(Options& options);

// With --replay: reads the trace whole into options.replayEvents and checks
// that it has a radio to play. Returns why it cannot be used, for stderr
// after "radio-sim: "; empty when it can (or without --replay).
std::string LoadReplay(Options& options);

}  // namespace tav::sim
