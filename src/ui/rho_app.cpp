#include "ui/rho_app.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "access/access_check.h"
#include "access/access_code_store.h"
#include "app/logging.h"
#include "app/path_join.h"
#include "app/process_control.h"
#include "app/run_mode.h"
#include "app/single_instance.h"
#include "settings/settings.h"
#include "ui/password_dlg.h"
#include "ui/rho_dlg.h"
#include "ui/termination.h"
#include "window/dialog_session.h"

namespace tav {

namespace {

// How long after the window is shown its picture is taken: time for the first
// paint of every control.
constexpr int kScreenshotDelayMs = 300;

// A folder given on the command line, made absolute, so that what is saved
// does not depend on where the program was started.
std::string AbsoluteFolder(const std::string& folder) {
    const QString path = QFileInfo(QString::fromLocal8Bit(folder.c_str())).absoluteFilePath();
    return QDir::toNativeSeparators(QDir::cleanPath(path)).toUtf8().toStdString();
}

}  // namespace

bool ParseStartOptions(int argc, const char* const* argv, StartOptions& options, std::string& error) {
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string& target) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            target = argv[++i];
            return true;
        };
        if (arg == "--screenshot") {
            std::string file;
            if (!value(file)) return false;
            options.screenshot = QString::fromLocal8Bit(file.c_str());
        } else if (arg == "--program-dir") {
            if (!value(options.programDir)) return false;
            options.programDir = AbsoluteFolder(options.programDir);
        } else if (arg == "--folder") {
            if (!value(options.folder)) return false;
            options.folder = AbsoluteFolder(options.folder);
        } else {
            rest.push_back(arg);
        }
    }
    std::vector<const char*> tail{"tav"};
    for (const std::string& r : rest) tail.push_back(r.c_str());
    options.commandTail = CommandLineTail(static_cast<int>(tail.size()), tail.data());
    return true;
}

int CRhoApp::InitInstance(const StartOptions& options) {
    m_secondCopy = false;
    // The program's folder.
    const std::string programFolder = ProgramDir();
    const std::string programDir = options.programDir.empty() ? programFolder : options.programDir;

    // One copy only; a second one ends silently.
    const SingleInstance instance =
        options.instanceLock.empty() ? SingleInstance() : SingleInstance(options.instanceLock);
    if (instance.IsSecondCopy()) {
        m_secondCopy = true;
        return 0;
    }

    // Higher priority where the system grants it.
    RaisePriority();

    // The main window, not yet shown.
    CRhoDlg dialog;
    dialog.m_portSources = options.portSources;

    // The run mode, with the access code for the guarded ones.
    const RunMode requested = ParseRunModeSwitch(options.commandTail);
    {
        AccessCodeStore store(AccessCodeFilePath(programDir));
        if (!store.Load() && (requested == Manufacturing || requested == Dump)) {
            // The window refuses silently; whoever started it from a terminal learns why.
            std::fprintf(stderr,
                         "tav: the access-code file %s cannot be read (%s); it must be readable by "
                         "every user of the program (chmod 644). The mode is refused.\n",
                         store.path().c_str(), store.loadError().c_str());
        }
        PasswordDlgPrompt prompt;
        dialog.m_runMode = CheckRunModeAccess(requested, prompt, store);
    }

    // The settings beside the program, or in the user's configuration
    // folder when the program's folder cannot be written; the window until it
    // ends; the settings back however it ended.
    const std::string settingsDir = SettingsDir(programDir);
    IniProfile profile(JoinPath(settingsDir, kSettingsFileName));
    if (!options.screenshot.isEmpty()) {
        const QString file = options.screenshot;
        QTimer::singleShot(kScreenshotDelayMs, &dialog, [&dialog, file] {
            dialog.SaveScreenshot(file);
            dialog.close();
        });
    }
    RunDialogSession(dialog, profile, {programDir, programFolder, settingsDir, options.folder}, [&dialog] {
        // SIGTERM and SIGHUP end a running write as a confirmed quit would,
        // then the window; the settings are written back all the same.
        TerminationWatch termination([&dialog] { dialog.OnTerminate(); });
        dialog.DoModal();
    });
    return 0;
}

}  // namespace tav
