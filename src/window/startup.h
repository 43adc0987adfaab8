#pragma once
// The program's start-up, the same for every window: the program's folder,
// one copy only, the priority, the run mode with its access check, and the
// settings folder around the dialog's session. The window gives what its
// toolkit makes: the dialog, the access prompt, the settings file and the
// dialog's modal run.
#include <memory>
#include <optional>
#include <string>

#include "access/access_check.h"
#include "settings/profile.h"
#include "window/main_dialog.h"

namespace tav {

class AccessCodeStore;

class StartupFront {
  public:
    virtual ~StartupFront() = default;
    // The main window, not yet shown; it lives until RunStartup returns.
    virtual MainDialog& MakeDialog() = 0;
    // The prompt for the access code of a guarded run mode; it is released
    // as soon as the run mode is settled.
    virtual std::unique_ptr<AccessPrompt> CreatePrompt() = 0;
    // A guarded run mode was asked for but the access-code file cannot be
    // read: the mode will be refused. The window itself says nothing.
    virtual void AccessFileUnreadable(const AccessCodeStore& store) { (void)store; }
    // The settings file at `path`, in the window's own format.
    virtual std::unique_ptr<Profile> OpenProfile(const std::string& path) = 0;
    // Shows the dialog until it ends.
    virtual void RunModal() = 0;
};

struct StartupOptions {
    std::string commandTail;                  // the command line after the program name
    std::string programDir;                   // empty: the folder of the program file
    std::optional<std::string> instanceLock;  // no value: the user's default lock
    std::string firmwareDir;                  // a folder chosen at start; empty: the saved one
};

enum class StartupEnd {
    SecondCopy,  // another copy runs: this one ended silently, nothing was created
    Ran,         // the dialog ran and the settings were written back
};

// Runs the program's life from its folder to the settings written back.
StartupEnd RunStartup(const StartupOptions& options, StartupFront& front);

}  // namespace tav
