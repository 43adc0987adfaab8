// TAV.exe: the firmware writer's window on Windows.
#include <windows.h>

#include <shellapi.h>

#include <string>

#include "ui_win32/rho_app.h"
#include "ui_win32/win32_text.h"

// Parses the command line into start options. A failed parse shows the error in a message box and
// exits with 64; otherwise the application runs to its end.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    tav::win32::StartOptions options;
    std::string error;
    const bool parsed = argv != nullptr && tav::win32::ParseStartOptions(argc, argv, options, error);
    // argv is freed right after the parse, whether the parse succeeded or not.
    if (argv != nullptr) LocalFree(argv);
    if (!parsed) {
        MessageBoxW(nullptr, tav::win32::Widen(error).c_str(), L"TAV", MB_OK | MB_ICONERROR);
        return 64;
    }
    tav::win32::CRhoApp app;
    return app.InitInstance(options);
}
