#pragma once
// The life of the program from launch to exit: one copy only, priority, run
// mode with the access check, settings and log, the title, the main window,
// and on the way out the settings written back.
#include <QString>
#include <memory>
#include <string>

#include "ports/port_sources.h"

namespace tav {

class CRhoDlg;

struct StartOptions {
    std::string commandTail;   // the command line after the program name (the run-mode switch)
    std::string programDir;    // empty: the folder of the program file
    std::string folder;        // not empty: list this folder instead of CURRENT_DIR
    QString screenshot;        // not empty: save a picture of the window once shown, then end
    std::string instanceLock;  // empty: the user's default lock file
    std::shared_ptr<PortSources> portSources;  // empty: the ports of this machine
};

class CRhoApp {
  public:
    // Runs the program; returns when the main window has ended (or at once
    // for a second copy). The result is the process's exit status: 0.
    int InitInstance(const StartOptions& options);

    // True when the last InitInstance ended because another copy runs.
    bool wasSecondCopy() const { return m_secondCopy; }

  private:
    bool m_secondCopy = false;
};

// Parses the program's arguments (after Qt has taken its own): --screenshot
// FILE, --program-dir DIR and --folder DIR; everything else, joined with
// blanks, is the command-line tail. False with a message for a bad use.
bool ParseStartOptions(int argc, const char* const* argv, StartOptions& options, std::string& error);

}  // namespace tav
