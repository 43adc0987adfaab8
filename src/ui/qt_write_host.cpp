/*
 * Implements the write host for the Qt window by handing each window-touching call to the matching
 * Host* method of CRhoDlg. The local RunOnDialogThread template runs the call directly when
 * already on the dialog's thread; otherwise it queues the call there and blocks until it has run,
 * returning its result. CaptionText and BoxIcon turn the protocol's caption and icon values into
 * Qt text and icons. Only debugOutput skips the hop and runs on the caller's thread.
 */
#include "ui/qt_write_host.h"

#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <type_traits>

#include "app/debug_output.h"
#include "app/string_table.h"
#include "ui/rho_dlg.h"

namespace tav {

namespace {

// Runs f on the dialog's thread and waits for it.
template <typename F>
auto RunOnDialogThread(CRhoDlg& dialog, F f) -> decltype(f()) {
    using R = decltype(f());
    // A blocking queued call from the dialog's own thread would wait on itself forever, so that
    // case runs f at once.
    if (QThread::currentThread() == dialog.thread()) return f();
    if constexpr (std::is_void_v<R>) {
        QMetaObject::invokeMethod(&dialog, f, Qt::BlockingQueuedConnection);
    } else {
        // The result is value-initialised, and invokeMethod fills it with the return value of f
        // before it returns.
        R result{};
        QMetaObject::invokeMethod(&dialog, f, Qt::BlockingQueuedConnection, &result);
        return result;
    }
}

}  // namespace

QString CaptionText(Caption caption) {
    switch (caption) {
        case Caption::Error:
            return QString::fromUtf8(LoadString(str::ErrorCaption));
        case Caption::Complete:
            return QString::fromUtf8(LoadString(str::CompleteCaption));
        case Caption::Tav:
            return QString::fromUtf8(LoadString(str::AppCaption));
        case Caption::AppName:
            // Caption::AppName, and any value outside the enum, fall out of the switch and get the
            // program file's base name.
            break;
    }
    return CRhoDlg::AppName();
}

QMessageBox::Icon BoxIcon(Icon icon) {
    switch (icon) {
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Error:
            return QMessageBox::Critical;
        case Icon::None:
            break;
    }
    // Icon::None, and any unlisted value, give a box without an icon.
    return QMessageBox::NoIcon;
}

bool QtWriteHost::writingPromptShown() {
    return RunOnDialogThread(m_dialog, [this] { return m_dialog.HostPromptShown(); });
}

bool QtWriteHost::closeWritingPrompt() {
    return RunOnDialogThread(m_dialog, [this] { return m_dialog.HostClosePrompt(); });
}

void QtWriteHost::setProgress(int position) {
    RunOnDialogThread(m_dialog, [this, position] { m_dialog.HostSetProgress(position); });
}

void QtWriteHost::showMessage(const std::string& text, Caption caption, Icon icon) {
    const WriteMessage message{text, caption, icon};
    RunOnDialogThread(m_dialog, [this, message] { m_dialog.HostShowMessage(message); });
}

bool QtWriteHost::askOkCancel(const std::string& text, Caption caption, Icon icon) {
    const WriteMessage message{text, caption, icon};
    return RunOnDialogThread(m_dialog, [this, message] { return m_dialog.HostAskOkCancel(message); });
}

void QtWriteHost::showErrorDetail(const std::string& text) {
    // This goes through showMessage, so it also runs on the dialog's thread and waits until the
    // box is closed.
    showMessage(text, Caption::AppName, Icon::Information);
}

void QtWriteHost::writeFinished(WriteResult result) {
    RunOnDialogThread(m_dialog, [this, result] { m_dialog.HostWriteFinished(result); });
}

void QtWriteHost::debugOutput(const std::string& text) {
    DebugOutput(text);
}

}  // namespace tav
