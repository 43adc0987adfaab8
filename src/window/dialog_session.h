#pragma once
// The part of start-up that surrounds the main dialog, the same for every
// window: the settings read into the dialog, the debug log, the title, the
// dialog's run, and the settings written back however the dialog ended.
#include <functional>
#include <string>

#include "settings/profile.h"
#include "window/main_dialog.h"

namespace tav {

struct DialogSession {
    std::string programDir;     // the folder the settings' rules are relative to
    std::string programFolder;  // the folder whose program file gives the title's version
    std::string settingsDir;    // where the settings file and the debug log live
    std::string firmwareDir;    // a folder chosen at start; empty: the saved one
};

// Reads port, baud rate, folder and log level from `profile` into the
// dialog, opens the debug log for the dialog's writes, sets the title, calls runModal
// (the front end shows the dialog until it ends), then releases the port
// list, writes port, baud rate and folder back, closes the log and restores
// the process priority.
void RunDialogSession(MainDialog& dialog, Profile& profile, const DialogSession& session,
                      const std::function<void()>& runModal);

}  // namespace tav
