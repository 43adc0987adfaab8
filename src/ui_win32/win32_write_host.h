#pragma once
// The write host of the Win32 window: every call of the worker is carried to
// the dialog's thread by a sent message and runs there; the worker waits
// until it is done. Message boxes are owned by the main dialog.
#include "ui_win32/windows_api.h"

#include <functional>

#include "protocol/write_host.h"

namespace tav::win32 {

class CRhoDlg;

// The message that runs a call on the dialog's thread: lParam points to a
// std::function<void()>.
inline constexpr UINT kRunOnDialogThread = WM_APP + 1;

// Runs f on the thread of `dialog` and returns when it is done there.
void RunOnDialogThread(HWND dialog, const std::function<void()>& f);

class Win32WriteHost : public WriteHost {
  public:
    explicit Win32WriteHost(CRhoDlg& dialog) : m_dialog(dialog) {}
    bool writingPromptShown() override;
    bool closeWritingPrompt() override;
    void setProgress(int position) override;
    void showMessage(const std::string& text, Caption caption, Icon icon) override;
    bool askOkCancel(const std::string& text, Caption caption, Icon icon) override;
    void writeFinished(WriteResult result) override;
    void debugOutput(const std::string& text) override;
    // The reason behind a numbered error, in a box of its own after it.
    void showErrorDetail(const std::string& text) override {
        showMessage(text, Caption::AppName, Icon::Information);
    }

  private:
    CRhoDlg& m_dialog;
};

// The caption text of a box, and its icon flag.
std::wstring CaptionText(Caption caption);
UINT IconFlag(Icon icon);

}  // namespace tav::win32
