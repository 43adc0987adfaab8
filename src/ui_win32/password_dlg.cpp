/*
 * Access-code dialog for Win32. DoModal clears the last text and runs the IDD_PASSWORD template
 * with this object stored in DWLP_USER. The dialog procedure copies the field into m_accessText on
 * OK and blanks the field on either ending. PasswordDlgPrompt hands the text on and then passes
 * its own copy to SecureWipe.
 */
#include "ui_win32/password_dlg.h"

#include <vector>

#include "access/secure_wipe.h"
#include "app/string_table.h"
#include "ui_win32/dialog_frame.h"
#include "ui_win32/resource.h"
#include "ui_win32/win32_text.h"

namespace tav::win32 {

bool PasswordDlg::DoModal(HWND owner) {
    SecureWipe(m_accessText);
    m_accessText.clear();
    const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PASSWORD), owner,
                                           DialogProc, reinterpret_cast<LPARAM>(this));
    return result == IDOK;
}

INT_PTR CALLBACK PasswordDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer; messages before that get FALSE.
    auto* self = reinterpret_cast<PasswordDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG: {
            SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
            SetWindowTextW(hwnd, Widen(LoadString(str::PasswordCaption)).c_str());
            SetDlgItemTextW(hwnd, IDOK, Widen(LoadString(str::Ok)).c_str());
            SetDlgItemTextW(hwnd, IDCANCEL, Widen(LoadString(str::Cancel)).c_str());
            SetDlgItemTextW(hwnd, IDC_ACCESS_CODE, L"");
            // Over its owner, or in the middle of the screen at start-up.
            CentreWindow(hwnd, GetWindow(hwnd, GW_OWNER));
            SetFocus(GetDlgItem(hwnd, IDC_ACCESS_CODE));
            // FALSE keeps the dialog manager from moving the focus away from the field just
            // focused.
            return FALSE;  // the focus is set
        }
        case WM_COMMAND:
            // Enter in the field reaches here as IDOK: the default button.
            if (LOWORD(wParam) == IDOK && self != nullptr) {
                HWND field = GetDlgItem(hwnd, IDC_ACCESS_CODE);
                const int n = GetWindowTextLengthW(field);
                // Leaves room for the terminating zero; an empty field gives a buffer of one
                // element.
                std::vector<wchar_t> buffer(static_cast<std::size_t>(n) + 1, L'\0');
                GetWindowTextW(field, buffer.data(), n + 1);
                std::wstring typed(buffer.data());
                self->m_accessText = Narrow(typed);
                // Both wide copies are zeroed and the field emptied, so the typed code remains
                // only in m_accessText.
                SecureZeroMemory(buffer.data(), buffer.size() * sizeof(wchar_t));
                SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
                SetWindowTextW(field, L"");
                EndDialog(hwnd, IDOK);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                SetDlgItemTextW(hwnd, IDC_ACCESS_CODE, L"");
                EndDialog(hwnd, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

// On Cancel, text is left untouched. On OK, the dialog's copy is handed over, then wiped and
// cleared.
bool PasswordDlgPrompt::Ask(std::string& text) {
    if (!m_dialog.DoModal(nullptr)) return false;
    text = m_dialog.m_accessText;
    SecureWipe(m_dialog.m_accessText);
    m_dialog.m_accessText.clear();
    return true;
}

}  // namespace tav::win32
