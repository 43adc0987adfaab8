#include "window/startup.h"

#include "access/access_code_store.h"
#include "app/path_join.h"
#include "app/process_control.h"
#include "app/run_mode.h"
#include "app/single_instance.h"
#include "settings/settings.h"
#include "window/dialog_session.h"

namespace tav {

StartupEnd RunStartup(const StartupOptions& options, StartupFront& front) {
    // The program's folder.
    const std::string programFolder = ProgramDir();
    const std::string programDir = options.programDir.empty() ? programFolder : options.programDir;

    // One copy only; a second one ends silently.
    const SingleInstance instance =
        options.instanceLock ? SingleInstance(*options.instanceLock) : SingleInstance();
    if (instance.IsSecondCopy()) return StartupEnd::SecondCopy;

    // Higher priority where the system grants it.
    RaisePriority();

    // The main window, not yet shown.
    MainDialog& dialog = front.MakeDialog();

    // The run mode, with the access code for the guarded ones.
    const RunMode requested = ParseRunModeSwitch(options.commandTail);
    {
        AccessCodeStore store(AccessCodeFilePath(programDir));
        if (!store.Load() && (requested == Manufacturing || requested == Dump)) {
            front.AccessFileUnreadable(store);
        }
        const std::unique_ptr<AccessPrompt> prompt = front.CreatePrompt();
        dialog.m_runMode = CheckRunModeAccess(requested, *prompt, store);
    }

    // The settings beside the program, or in the user's folder when the
    // program's folder cannot be written; the window until it ends; the
    // settings back however it ended.
    const std::string settingsDir = SettingsDir(programDir);
    const std::unique_ptr<Profile> profile = front.OpenProfile(JoinPath(settingsDir, kSettingsFileName));
    RunDialogSession(dialog, *profile, {programDir, programFolder, settingsDir, options.firmwareDir},
                     [&front] { front.RunModal(); });
    return StartupEnd::Ran;
}

}  // namespace tav
