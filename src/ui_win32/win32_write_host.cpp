/*
 * Carries each WriteHost call of the worker onto the main dialog's thread, and maps box captions
 * and icons to Win32 texts and flags. Every method wraps its CRhoDlg call in a lambda capturing
 * locals and arguments by reference and hands it to RunOnDialogThread. Because that returns only
 * after the lambda has run, results such as shown or ok are read afterwards and the captured
 * values are still alive. debugOutput stays on the caller's thread.
 */
#include "ui_win32/win32_write_host.h"

#include "app/debug_output.h"
#include "app/string_table.h"
#include "ui_win32/rho_dlg.h"
#include "ui_win32/win32_text.h"

namespace tav::win32 {

void RunOnDialogThread(HWND dialog, const std::function<void()>& f) {
    // A null dialog runs nothing, so the callers return their false default.
    if (dialog == nullptr) return;
    // On the dialog's own thread the call runs at once, with no message.
    if (GetWindowThreadProcessId(dialog, nullptr) == GetCurrentThreadId()) {
        f();
        return;
    }
    // SendMessageW returns only after the dialog's thread has handled the message, so the pointer
    // to f, a reference into the caller's frame, stays valid meanwhile.
    SendMessageW(dialog, kRunOnDialogThread, 0, reinterpret_cast<LPARAM>(&f));
}

std::wstring CaptionText(Caption caption) {
    switch (caption) {
        case Caption::Error:
            return Widen(LoadString(str::ErrorCaption));
        case Caption::Complete:
            return Widen(LoadString(str::CompleteCaption));
        case Caption::Tav:
            return Widen(LoadString(str::AppCaption));
        case Caption::AppName:
            break;
    }
    // Caption::AppName, and any value outside the four listed, gives the program's name.
    return CRhoDlg::AppName();
}

UINT IconFlag(Icon icon) {
    switch (icon) {
        case Icon::Information:
            return MB_ICONINFORMATION;
        case Icon::Warning:
            return MB_ICONWARNING;
        case Icon::Error:
            return MB_ICONERROR;
        case Icon::None:
            break;
    }
    // Icon::None and any unlisted value add no icon flag.
    return 0;
}

bool Win32WriteHost::writingPromptShown() {
    bool shown = false;
    RunOnDialogThread(m_dialog.Handle(), [&] { shown = m_dialog.HostPromptShown(); });
    return shown;
}

bool Win32WriteHost::closeWritingPrompt() {
    bool closed = false;
    RunOnDialogThread(m_dialog.Handle(), [&] { closed = m_dialog.HostClosePrompt(); });
    return closed;
}

void Win32WriteHost::setProgress(int position) {
    RunOnDialogThread(m_dialog.Handle(), [&] { m_dialog.HostSetProgress(position); });
}

void Win32WriteHost::showMessage(const std::string& text, Caption caption, Icon icon) {
    RunOnDialogThread(m_dialog.Handle(), [&] {
        m_dialog.HostShowMessage(WriteMessage{text, caption, icon});
    });
}

bool Win32WriteHost::askOkCancel(const std::string& text, Caption caption, Icon icon) {
    bool ok = false;
    RunOnDialogThread(m_dialog.Handle(), [&] {
        ok = m_dialog.HostAskOkCancel(WriteMessage{text, caption, icon});
    });
    return ok;
}

void Win32WriteHost::writeFinished(WriteResult result) {
    RunOnDialogThread(m_dialog.Handle(), [&] { m_dialog.HostWriteFinished(result); });
}

void Win32WriteHost::debugOutput(const std::string& text) {
    DebugOutput(text);
}

}  // namespace tav::win32
