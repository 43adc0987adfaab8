#pragma once
// The write's host of a window: every call of the worker runs on the
// dialog's thread (MainDialogView::RunOnDialogThread) and returns when it is
// done there, so the Writing prompt is checked and closed on the thread that
// owns it and the boxes are owned by the main dialog. The same for every
// front end; only the hop to the dialog's thread is the toolkit's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "job/radio_wait_countdown.h"
#include "protocol/write_host.h"

namespace tav {

class MainDialog;
class MainDialogView;

class DialogWriteHost final : public WriteHost {
  public:
    DialogWriteHost(MainDialog& dialog, MainDialogView& view) : m_dialog(dialog), m_view(view) {}

    bool WritingPromptShown() override;
    bool CloseWritingPrompt() override;
    void SetProgress(int position) override;
    void ShowMessage(const std::string& text, Caption caption, Icon icon) override;
    bool AskOkCancel(const std::string& text, Caption caption, Icon icon) override;
    void WriteFinished(WriteResult result) override;
    // One box, captioned Error: the error's text, a blank line, the detail.
    void ShowCommError(const std::string& text, const std::string& detail) override;
    // No window involved: written from the calling thread.
    void DebugOutput(const std::string& text) override;
    // The write's status line (MainDialogView::SetWriteStatus).
    void RadioAwaited(unsigned msLeft) override;
    void BlockRetry(std::uint16_t block, int attempt, int attempts, RetryReason reason) override;
    void TransferAdvanced(const TransferProgress& progress) override;

    // The port as the wait for the radio names it ("COM7"); set on the
    // dialog's thread before the write's worker starts.
    void SetPortName(const std::string& port) { m_port = port; }
    // The steady clock the wait's countdown is timed on, in milliseconds
    // (tests put a virtual one here).
    void SetClock(std::function<std::int64_t()> nowMs) { m_nowMs = std::move(nowMs); }

  private:
    MainDialog& m_dialog;
    MainDialogView& m_view;
    std::string m_port;
    RadioWaitCountdown m_countdown;  // used on the worker's thread only
    std::function<std::int64_t()> m_nowMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
};

// The text of a box's caption; `appName` is the program file's name without
// its extension.
std::string CaptionText(Caption caption, const std::string& appName);

}  // namespace tav
