// ConvKit: packs an Intel HEX file into a container file for the firmware
// writer. File Conv in the writer's manufacturing mode starts it.
//   ConvKit [HEXFILE]
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/path_join.h"
#include "build_version.h"
#include "convkit/convkit_window.h"
#include "settings/settings.h"

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(
                "Usage: ConvKit [HEXFILE]\n"
                "Packs an Intel HEX file into a container file (.tav) in the folder the\n"
                "firmware writer lists (CURRENT_DIR of its settings). Manual: man tav.\n",
                stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("ConvKit " TAV_VERSION_TEXT);
            return 0;
        }
    }
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    const std::string programDir = tav::ProgramDir();
    // The writer's settings file: its firmware folder, and a section of our own.
    tav::IniProfile profile(tav::JoinPath(tav::SettingsDir(programDir), tav::kSettingsFileName));
    const tav::Settings settings = tav::ReadSettings(profile, programDir);
    tav::ConvKitWindow window(profile, settings.firmwareDir,
                              arguments.size() > 1 ? arguments.at(1).toStdString() : std::string());
    window.show();
    return QApplication::exec();
}
