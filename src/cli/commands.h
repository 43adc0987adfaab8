#pragma once
// tav-cli: each command lives in its own file and registers itself here.
// A command's callback stores the action to run; main runs it after parsing
// and exits with the action's status.
#include <CLI/CLI.hpp>
#include <functional>

namespace tav::cli {

// Exit statuses of the command-line contract.
enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 64,       // bad usage, or refused by the cable/baud rule
    kExitFormat = 65,      // the file has a format error
    kExitCannotOpen = 66,  // the file cannot be opened
    kExitCheckSum = 9,     // "Error : 09": the checksum is wrong (also found before the radio is touched)
    kExitCancelled = 130,  // cancelled or quit by the user
};

using Action = std::function<int()>;

void AddImageCommands(CLI::App& app, Action& action);      // image, info, pack
void AddAccessCodeCommand(CLI::App& app, Action& action);  // access-code
void AddWriteCommand(CLI::App& app, Action& action);       // write
void AddPortsCommand(CLI::App& app, Action& action);       // ports
void AddStationCommand(CLI::App& app, Action& action);     // station
void AddCableCommand(CLI::App& app, Action& action);       // cable
void AddRecordsCommand(CLI::App& app, Action& action);     // records
void AddVerifyCommand(CLI::App& app, Action& action);      // verify
void AddReleaseCommand(CLI::App& app, Action& action);     // release pin|list|unpin
void AddTraceCommand(CLI::App& app, Action& action);       // trace show

}  // namespace tav::cli
