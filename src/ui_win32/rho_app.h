#pragma once
// Start-up and end of TAV.exe: one copy, priority, run mode with its access
// code, settings, log, title, the main dialog, and everything written back
// however the dialog ended.
#include <memory>
#include <string>

#include "ports/port_sources.h"
#include "ui_win32/rho_dlg.h"

namespace tav::win32 {

struct StartOptions {
    std::string commandTail;  // what follows the program name
    std::wstring screenshot;  // --screenshot FILE: a picture after initialisation, then the end
    std::string programDir;   // empty: the folder of the program file
    std::string mutexName = "TAV_MUTEX_STRING";
    std::shared_ptr<PortSources> portSources;  // empty: the machine's ports
    MainDialog::WriteBody writeBody;           // empty: the machine's serial ports
};

// Splits the program's arguments (after the program name) into the options
// above; what is not an option becomes the command tail. False with `error`
// for an option without its value.
bool ParseStartOptions(int argc, const wchar_t* const* argv, StartOptions& options, std::string& error);

class CRhoApp {
  public:
    // Runs the program to its end; the exit status carries no meaning.
    int InitInstance(const StartOptions& options);
    bool SecondCopy() const { return m_secondCopy; }

  private:
    bool m_secondCopy = false;
};

}  // namespace tav::win32
