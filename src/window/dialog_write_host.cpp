/*
 * Toolkit-free write host: each worker call is moved onto the dialog's thread through
 * MainDialogView::RunOnDialogThread, with lambdas that capture locals by reference so results can
 * be read once the hop returns. The status texts for the radio wait, block retries and transfer
 * progress are built on the worker's thread, and only the finished string crosses over. The end of
 * a write goes to MainDialog itself, while every other call goes to the view.
 */
#include "window/dialog_write_host.h"

#include "app/debug_output.h"
#include "app/string_table.h"
#include "job/write_progress.h"
#include "job/write_report.h"
#include "window/main_dialog.h"

namespace tav {

bool DialogWriteHost::WritingPromptShown() {
    bool shown = false;
    // shown is read only after RunOnDialogThread has returned, once the call has run on the
    // dialog's thread.
    m_view.RunOnDialogThread([&] { shown = m_view.WritingPromptShown(); });
    return shown;
}

bool DialogWriteHost::CloseWritingPrompt() {
    bool closed = false;
    m_view.RunOnDialogThread([&] {
        closed = m_view.CloseWritingPrompt();
        // The wait is over: its countdown goes with the prompt.
        if (closed) m_view.SetWriteStatus(std::string());
    });
    return closed;
}

void DialogWriteHost::SetProgress(int position) {
    m_view.RunOnDialogThread([&] { m_view.SetProgress(position); });
}

void DialogWriteHost::ShowMessage(const std::string& text, Caption caption, Icon icon) {
    m_view.RunOnDialogThread([&] { m_view.ShowMessage(WriteMessage{text, caption, icon}); });
}

bool DialogWriteHost::AskOkCancel(const std::string& text, Caption caption, Icon icon) {
    // A write asks only whether to go on against the radio's answer (another
    // product's firmware): a reflex Enter must not do it, Cancel is the default.
    bool ok = false;
    m_view.RunOnDialogThread([&] {
        ok = m_view.AskOkCancel(WriteMessage{text, caption, icon, DefaultButton::Cancel});
    });
    return ok;
}

void DialogWriteHost::WriteFinished(WriteResult result) {
    // The result goes to the dialog, not the view, so the dialog's own end-of-write handling runs
    // on its thread.
    m_view.RunOnDialogThread([&] { m_dialog.OnWriteFinished(result); });
}

void DialogWriteHost::ShowCommError(const std::string& text, const std::string& detail) {
    ShowMessage(ErrorBoxText(text, detail), Caption::Error, Icon::Error);
}

void DialogWriteHost::RadioAwaited(unsigned msLeft) {
    // m_countdown is updated here on the worker's thread with the remaining time and the clock's
    // current milliseconds; the hop carries only the finished text.
    const std::string text = RadioWaitText(m_port, m_countdown.Update(msLeft, m_nowMs()));
    m_view.RunOnDialogThread([&] { m_view.SetWriteStatus(text); });
}

void DialogWriteHost::BlockRetry(std::uint16_t block, int attempt, int attempts, RetryReason reason) {
    // Each retry replaces whatever status line was shown before it.
    const std::string text = BlockRetryText(block, attempt, attempts, reason);
    m_view.RunOnDialogThread([&] { m_view.SetWriteStatus(text); });
}

void DialogWriteHost::TransferAdvanced(const TransferProgress& progress) {
    const std::string text = ProgressText(progress);
    m_view.RunOnDialogThread([&] { m_view.SetWriteStatus(text); });
}

void DialogWriteHost::DebugOutput(const std::string& text) {
    tav::DebugOutput(text);
}

// Error, Complete and Tav come from the string table; AppName and any value outside these give
// appName unchanged.
std::string CaptionText(Caption caption, const std::string& appName) {
    switch (caption) {
        case Caption::Error:
            return LoadString(str::ErrorCaption);
        case Caption::Complete:
            return LoadString(str::CompleteCaption);
        case Caption::Tav:
            return LoadString(str::AppCaption);
        case Caption::AppName:
            break;
    }
    return appName;
}

}  // namespace tav
