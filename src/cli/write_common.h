#pragma once
// What `write` and `station` share: their options, the access code of a
// guarded mode, and the debug log file.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "app/logging.h"
#include "app/run_mode.h"
#include "job/write_job.h"

namespace tav::cli {

// The options both commands take, as `write` has them.
struct CommonWriteOptions {
    int baud = 38400;
    std::string cable;  // empty: the port list's cable for the port
    RunMode mode = Normal;
    bool yes = false;
    std::string debugLog;
    std::string writeLog;
    bool accessCodeStdin = false;
};

void AddCommonWriteOptions(CLI::App& cmd, CommonWriteOptions& o);

// The cable code of a port: the --cable value (lc20, lc40, lc40s, lc60), or
// when none was given the cable the port list names for it.
CableCode CableCodeOfPort(const std::string& cableOption, int cableType);

// The guarded modes need their access code, asked as the window asks it.
// False (with the reason on stderr) when it was refused.
bool GrantMode(RunMode mode, bool accessCodeStdin);

// The debug log at path, written at level 1; null for an empty path. Checks
// first that the file can be written (the log itself never reports a
// failure) and says on stderr why not: then *ok is false.
std::unique_ptr<Logging> OpenDebugLog(const std::string& path, bool* ok);

}  // namespace tav::cli
