/*
 * Start-up of the Win32 program. ParseStartOptions pulls --screenshot out of the arguments and
 * rebuilds the rest as a command tail. CRhoApp::InitInstance initialises the common controls and
 * COM. It then hands a local StartupFront to the shared RunStartup, which calls back for the
 * dialog, the access prompt, the profile and the modal run.
 */
#include "ui_win32/rho_app.h"

#include "ui_win32/windows_api.h"

#include <commctrl.h>
#include <objbase.h>

#include <memory>
#include <vector>

#include "app/run_mode.h"
#include "settings/private_profile.h"
#include "ui_win32/password_dlg.h"
#include "ui_win32/rho_dlg.h"
#include "ui_win32/win32_text.h"
#include "window/startup.h"

namespace tav::win32 {

bool ParseStartOptions(int argc, const wchar_t* const* argv, StartOptions& options, std::string& error) {
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        if (arg == L"--screenshot") {
            // A trailing --screenshot with no file name is an error; every other argument goes to
            // the tail unchanged.
            if (i + 1 >= argc) {
                error = "--screenshot needs a file name";
                return false;
            }
            options.screenshot = argv[++i];
        } else {
            rest.push_back(Narrow(arg));
        }
    }
    // The program name comes first as element 0, so CommandLineTail gets an argv of the usual
    // shape; the other pointers point into rest, which outlives the call.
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
    // The COM result is kept so that only a successful initialisation is balanced by
    // CoUninitialize.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    // The Win32 window: its dialog, the password dialog, the private profile
    // and the modal run; the steps are the shared ones.
    class Win32Front final : public StartupFront {
      public:
        explicit Win32Front(const StartOptions& options) : m_options(options) {}

        MainDialog& MakeDialog() override {
            // The dialog lives in the front until InitInstance returns. m_options refers to the
            // caller's options, which outlive the front.
            m_dialog = std::make_unique<CRhoDlg>();
            m_dialog->m_portSources = m_options.portSources;
            m_dialog->m_screenshot = m_options.screenshot;
            // An empty write body leaves the dialog's own in place.
            if (m_options.writeBody) m_dialog->m_writeBody = m_options.writeBody;
            return *m_dialog;
        }
        std::unique_ptr<AccessPrompt> CreatePrompt() override {
            return std::make_unique<PasswordDlgPrompt>();
        }
        std::unique_ptr<Profile> OpenProfile(const std::string& path) override {
            return std::make_unique<PrivateProfile>(path);
        }
        void RunModal() override { m_dialog->DoModal(); }

      private:
        const StartOptions& m_options;
        std::unique_ptr<CRhoDlg> m_dialog;
    };

    Win32Front front(options);
    // Only whether startup ended as a second copy is remembered; InitInstance returns 0 in every
    // case.
    m_secondCopy = RunStartup({options.commandTail, options.programDir, options.mutexName, ""}, front) ==
                   StartupEnd::SecondCopy;
    if (SUCCEEDED(com)) CoUninitialize();
    return 0;
}

}  // namespace tav::win32
