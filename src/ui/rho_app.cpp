#include "ui/rho_app.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

#include "access/access_code_store.h"
#include "app/run_mode.h"
#include "settings/profile.h"
#include "ui/password_dlg.h"
#include "ui/rho_dlg.h"
#include "ui/termination.h"
#include "window/startup.h"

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
    // The Qt window: its dialog, the password dialog, the INI file and the
    // modal run with the termination watch; the steps are the shared ones.
    class QtFront final : public StartupFront {
      public:
        explicit QtFront(const StartOptions& options) : m_options(options) {}

        MainDialog& MakeDialog() override {
            m_dialog = std::make_unique<CRhoDlg>();
            m_dialog->m_portSources = m_options.portSources;
            return *m_dialog;
        }
        std::unique_ptr<AccessPrompt> CreatePrompt() override {
            return std::make_unique<PasswordDlgPrompt>();
        }
        void AccessFileUnreadable(const AccessCodeStore& store) override {
            // The window refuses silently; whoever started it from a terminal learns why.
            std::fprintf(stderr,
                         "tav: the access-code file %s cannot be read (%s); it must be readable by "
                         "every user of the program (chmod 644). The mode is refused.\n",
                         store.path().c_str(), store.loadError().c_str());
        }
        std::unique_ptr<Profile> OpenProfile(const std::string& path) override {
            return std::make_unique<IniProfile>(path);
        }
        void RunModal() override {
            CRhoDlg& dialog = *m_dialog;
            if (!m_options.screenshot.isEmpty()) {
                const QString file = m_options.screenshot;
                QTimer::singleShot(kScreenshotDelayMs, &dialog, [&dialog, file] {
                    dialog.SaveScreenshot(file);
                    dialog.close();
                });
            }
            // SIGTERM and SIGHUP end a running write as a confirmed quit would,
            // then the window; the settings are written back all the same.
            TerminationWatch termination([&dialog] { dialog.OnTerminate(); });
            dialog.DoModal();
        }

      private:
        const StartOptions& m_options;
        std::unique_ptr<CRhoDlg> m_dialog;
    };

    QtFront front(options);
    StartupOptions startup{options.commandTail, options.programDir, std::nullopt, options.folder};
    if (!options.instanceLock.empty()) startup.instanceLock = options.instanceLock;
    m_secondCopy = RunStartup(startup, front) == StartupEnd::SecondCopy;
    return 0;
}

}  // namespace tav
