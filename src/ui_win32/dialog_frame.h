#pragma once
// What the program's dialogs share beyond their templates: Enter presses no
// push button, and where a dialog opens.
#include "ui_win32/windows_api.h"

namespace tav::win32 {

// Enter presses none of the dialog's push buttons, not even the focused
// one: the buttons never become the default, so the dialog manager turns
// Enter into IDOK, which the dialog ignores. The dialog answers DM_GETDEFID
// with NoDefaultButton. Space and the mnemonics still press a button.
void KeepEnterFromButtons(HWND dialog);
// The answer to DM_GETDEFID: no default push button.
constexpr LRESULT NoDefaultButton = 0;

// Moves `window` so that it is centred on `over` (its owner), or on the work
// area of the monitor it is on when `over` is null, and kept inside that
// work area.
void CentreWindow(HWND window, HWND over);

// The window's dots per inch (96 at 100 %).
int WindowDpi(HWND window);

}  // namespace tav::win32
