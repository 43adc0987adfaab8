#pragma once
// Process services of start-up and the side commands.
#include <string>
#include <vector>

namespace tav {

// Raises the process's scheduling priority for the run where the system
// grants it; otherwise nothing changes and nothing is shown. Call before any
// worker thread starts (threads take the priority of the thread that creates
// them).
void RaisePriority();

// Puts back the priority the process had before RaisePriority.
void RestorePriority();

// The conversion tool's file name beside the program ("ConvKit.exe" on
// Windows, "ConvKit" elsewhere).
extern const char* const kConversionToolName;

// Starts the conversion tool that lies in programDir: directly, with an
// argument list and no shell, and without waiting for it. The tool's end is
// collected in the background, so no finished process lingers. False when it
// could not be started.
bool StartConversionTool(const std::string& programDir);

// Starts the program at `path` with the given arguments (argv[0] is the path)
// in the same way.
bool StartDetachedProgram(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace tav
