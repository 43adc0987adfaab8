// ConvKit.exe: packs an Intel HEX file into a container file for the
// firmware writer. File Conv in TAV.exe's manufacturing mode starts it.
//   ConvKit.exe [HEXFILE]
#include "convkit/convkit_win32.h"  // <windows.h> before the shell's header

#include <shellapi.h>

#include "app/path_join.h"
#include "settings/private_profile.h"
#include "settings/settings.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::string hexPath = argv != nullptr && argc > 1 ? tav::convkit::ToCore(argv[1]) : std::string();
    if (argv != nullptr) LocalFree(argv);
    const std::string programDir = tav::ProgramDir();
    // The writer's settings file: its firmware folder, and a section of our own.
    tav::PrivateProfile profile(tav::JoinPath(tav::SettingsDir(programDir), tav::kSettingsFileName));
    const tav::Settings settings = tav::ReadSettings(profile, programDir);
    tav::convkit::ConvKitWin32 window(profile, settings.firmwareDir, hexPath);
    if (!window.Create(instance)) return 1;
    window.Show(show);
    return window.Run();
}
