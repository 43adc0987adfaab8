/*
 * Parses the command line with CLI11. Each Add*Command registers a subcommand whose callback
 * stores the Action to run; after parsing, that action runs and its status is the exit status.
 */
#include "build_version.h"
#include "cli/commands.h"
#include "cli/option_style.h"
#include "cli/terminal.h"

int main(int argc, char** argv) {
    using namespace tav::cli;
    PrepareConsoleOutput();
    CLI::App app{"TAV command line: inspect firmware files and write them into a radio"};
    UseNamedOptionsOnly(app);
    app.require_subcommand(1);
    app.set_version_flag("--version", "tav-cli " TAV_VERSION_TEXT, "Print the version and exit");
    Action action;
    AddImageCommands(app, action);
    AddAccessCodeCommand(app, action);
    AddWriteCommand(app, action);
    AddPortsCommand(app, action);
    AddStationCommand(app, action);
    AddCableCommand(app, action);
    AddRecordsCommand(app, action);
    AddVerifyCommand(app, action);
    AddReleaseCommand(app, action);
    AddTraceCommand(app, action);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int status = app.exit(e);
        // app.exit prints the help, version or error; status 0 from --help or --version stays 0,
        // and any other parse error becomes 64.
        return status == 0 ? kExitOk : kExitUsage;
    }
    // With no stored action the exit status is 64.
    return action ? action() : kExitUsage;
}
