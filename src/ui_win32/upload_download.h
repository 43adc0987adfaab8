#pragma once
// The Writing prompt (IDD_WRITING): the text str::WritingPrompt (its resource
// template carries it as the string table has it) with Cancel. Modal to the
// main dialog while the write synchronises; the worker closes it through the
// write host.
#include "ui_win32/windows_api.h"

#include <functional>

namespace tav::win32 {

class CUploadDownload {
  public:
    // onCancel: asks the write to stop (the main dialog's OnPromptCancel).
    explicit CUploadDownload(std::function<void()> onCancel) : m_onCancel(std::move(onCancel)) {}

    // Creates the prompt's window, owned by `owner`, not yet shown.
    bool Create(HWND owner);
    // Shows the prompt and runs its modal loop until it has been closed. The
    // owner is disabled meanwhile and enabled again before the window goes.
    void DoModal();
    // Closes the prompt at once: the owner is enabled and the window
    // destroyed before this returns, so a box shown next is not re-enabled
    // under. False when there was no window.
    bool Close();
    // Asks the write to stop; the prompt stays until the write closes it.
    void Cancel() {
        if (m_onCancel) m_onCancel();
    }
    bool Shown() const { return m_hWnd != nullptr && IsWindowVisible(m_hWnd); }
    HWND Handle() const { return m_hWnd; }

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HWND m_hWnd = nullptr;
    HWND m_owner = nullptr;
    std::function<void()> m_onCancel;
};

}  // namespace tav::win32
