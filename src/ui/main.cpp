// tav: the firmware writer's window.
//   tav [-MANU|-DUMP|-SHIP] [--folder DIR] [--program-dir DIR] [--screenshot FILE]
//   tav --help | --version
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "build_version.h"
#include "ui/rho_app.h"

namespace {

// Printed unchanged to standard output by --help or -h.
constexpr const char* kHelpText =
    "Usage: tav [-MANU | -DUMP | -SHIP] [--folder DIR] [--program-dir DIR] [--screenshot FILE]\n"
    "       tav --help | --version\n"
    "\n"
    "Opens the firmware writer's window: the firmware files of a folder, the COM ports with\n"
    "the programming cable on each, and WRITE.\n"
    "\n"
    "  -MANU              manufacturing mode (asks for its access code)\n"
    "  -DUMP              dump mode (asks for its access code)\n"
    "  -SHIP              shipping mode\n"
    "                     (the mode switch is the whole argument; letter case is ignored)\n"
    "  --folder DIR       list DIR instead of the folder of the last run\n"
    "  --program-dir DIR  take the settings, log and access codes as if the program lay in DIR\n"
    "  --screenshot FILE  save a picture of the window once it is shown, then end\n"
    "  --help             print this text and exit\n"
    "  --version          print the version and exit\n"
    "\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are taken as well.\n"
    "Settings (TAV.ini), the debug log (DebugLog.txt) and the access codes (TAV.access) lie\n"
    "beside the program, or in $XDG_CONFIG_HOME/tav (~/.config/tav) when that folder cannot\n"
    "be written. The command line: tav-cli --help. Manual: man tav.\n";

}  // namespace

int main(int argc, char* argv[]) {
    // Answered before the window system is touched, so they work without a display.
    for (int i = 1; i < argc; ++i) {
        // The first --help, -h or --version found decides, even when other arguments would be
        // rejected later.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelpText, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            // TAV_VERSION_TEXT must be a string literal for this concatenation to compile.
            std::puts("tav " TAV_VERSION_TEXT);
            return 0;
        }
    }
    // QApplication takes argc by reference and removes the Qt options it recognises from argv, so
    // ParseStartOptions sees only the program's own arguments.
    QApplication application(argc, argv);
    tav::StartOptions options;
    std::string error;
    if (!tav::ParseStartOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "tav: %s (tav --help lists the options)\n", error.c_str());
        // 64 is the usage-error exit code of the BSD sysexits convention (EX_USAGE).
        return 64;
    }
    tav::CRhoApp theApp;
    // The application's result becomes the process's exit code.
    return theApp.InitInstance(options);
}
