#include "window/dialog_session.h"

#include <memory>

#include "app/logging.h"
#include "app/notice.h"
#include "app/process_control.h"
#include "app/version_text.h"
#include "settings/settings.h"

namespace tav {

void RunDialogSession(MainDialog& dialog, Profile& profile, const DialogSession& session,
                      const std::function<void()>& runModal) {
    // The settings.
    Settings settings = ReadSettings(profile, session.programDir);
    dialog.m_comPort = settings.comPort;
    dialog.m_baudRate = settings.baudRate;
    dialog.m_firmwareDir = session.firmwareDir.empty() ? settings.firmwareDir : session.firmwareDir;
    dialog.m_programDir = session.programDir;
    dialog.m_settingsDir = session.settingsDir;
    dialog.m_settings = &profile;

    // The log.
    auto log = std::make_unique<Logging>(session.settingsDir, kLogFileName, settings.logLevel,
                                         LogWriting::Background);
    dialog.m_debugLog = LogSink(log.get());
    // What the user must hear of (a damaged file of ours, an exposed password) goes there too.
    if (settings.logLevel != 0) SetNoticeLog(session.settingsDir, kLogFileName);

    // The title: "TAV " and the version of the program file.
    dialog.m_title = std::string("TAV ") + MakeVersionText(session.programFolder, kProgramFileName);

    // Port, baud rate and folder back into the settings, however the
    // window ended; then the log and the priority. Once: a session that
    // ends (logoff) runs it from inside the window, before the process goes.
    bool saved = false;
    auto saveSession = [&] {
        if (saved) return;
        saved = true;
        settings.comPort = dialog.m_comPort;
        settings.baudRate = dialog.m_baudRate;
        settings.firmwareDir = dialog.m_firmwareDir;
        WriteSettings(profile, settings, session.programDir);
        dialog.m_debugLog = LogSink();
        log.reset();
        RestorePriority();
    };
    dialog.m_saveSession = saveSession;

    // The window, until it ends.
    runModal();
    dialog.m_saveSession = nullptr;

    // The port list goes before the settings are saved.
    dialog.m_portList.reset();

    saveSession();
}

}  // namespace tav
