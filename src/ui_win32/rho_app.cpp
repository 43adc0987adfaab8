#include "ui_win32/rho_app.h"

#include "ui_win32/windows_api.h"

#include <commctrl.h>
#include <objbase.h>

#include <vector>

#include "access/access_check.h"
#include "access/access_code_store.h"
#include "app/logging.h"
#include "app/path_join.h"
#include "app/process_control.h"
#include "app/run_mode.h"
#include "app/single_instance.h"
#include "settings/private_profile.h"
#include "settings/settings.h"
#include "ui_win32/password_dlg.h"
#include "ui_win32/rho_dlg.h"
#include "ui_win32/win32_text.h"
#include "window/dialog_session.h"

namespace tav::win32 {

bool ParseStartOptions(int argc, const wchar_t* const* argv, StartOptions& options, std::string& error) {
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--screenshot") {
            if (i + 1 >= argc) {
                error = "--screenshot needs a file name";
                return false;
            }
            options.screenshot = argv[++i];
        } else {
            rest.push_back(Narrow(arg));
        }
    }
    std::vector<const char*> tail{"TAV.exe"};
    for (const std::string& r : rest) tail.push_back(r.c_str());
    options.commandTail = CommandLineTail(static_cast<int>(tail.size()), tail.data());
    return true;
}

int CRhoApp::InitInstance(const StartOptions& options) {
    m_secondCopy = false;
    // The common controls and the shell's COM (the folder browser).
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES |
                                                                    ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES |
                                                                    ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // The program's folder.
    const std::string programFolder = ProgramDir();
    const std::string programDir = options.programDir.empty() ? programFolder : options.programDir;

    // One copy only; a second one ends silently.
    const SingleInstance instance(options.mutexName);
    if (instance.IsSecondCopy()) {
        m_secondCopy = true;
        if (SUCCEEDED(com)) CoUninitialize();
        return 0;
    }

    // High priority for the run.
    RaisePriority();

    // The main dialog, not yet shown.
    CRhoDlg dialog;
    dialog.m_portSources = options.portSources;
    dialog.m_screenshot = options.screenshot;
    if (options.writeBody) dialog.m_writeBody = options.writeBody;

    // The run mode, with the access code for the guarded ones.
    const RunMode requested = ParseRunModeSwitch(options.commandTail);
    {
        AccessCodeStore store = AccessCodeStore::ForInstallation(programDir);
        PasswordDlgPrompt prompt;
        dialog.m_runMode = CheckRunModeAccess(requested, prompt, store);
    }

    // The settings beside the program, or in the user's folder when the
    // program's folder cannot be written; the window until it ends; the
    // settings back however it ended.
    const std::string settingsDir = SettingsDir(programDir);
    PrivateProfile profile(JoinPath(settingsDir, kSettingsFileName));
    RunDialogSession(dialog, profile, {programDir, programFolder, settingsDir, ""},
                     [&dialog] { dialog.DoModal(); });
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

}  // namespace tav::win32
