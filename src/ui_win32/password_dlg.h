#pragma once
// The access-code dialog (IDD_PASSWORD) of the guarded run modes.
#include "ui_win32/windows_api.h"

#include <string>

#include "access/access_check.h"

namespace tav::win32 {

class PasswordDlg {
  public:
    // Shows the dialog anew with an empty field. True for OK, with the typed
    // text in m_accessText; false for Cancel, Esc or the close box.
    bool DoModal(HWND owner);
    std::string m_accessText;

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
};

// The start-up's access prompt: one PasswordDlg for every attempt.
class PasswordDlgPrompt : public AccessPrompt {
  public:
    bool Ask(std::string& text) override;

  private:
    PasswordDlg m_dialog;
};

}  // namespace tav::win32
