#include "ui_win32/upload_download.h"

#include "ui_win32/dialog_frame.h"
#include "ui_win32/resource.h"

namespace tav::win32 {

namespace {

// Cancel, Esc or a close: the prompt's owner is asked to stop the write.
void RequestCancel(HWND hwnd) {
    auto* prompt = reinterpret_cast<CUploadDownload*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (prompt != nullptr) prompt->Cancel();
}

}  // namespace

bool CUploadDownload::Create(HWND owner) {
    m_owner = owner;
    m_hWnd = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_WRITING), owner, DialogProc,
                                reinterpret_cast<LPARAM>(this));
    return m_hWnd != nullptr;
}

void CUploadDownload::DoModal() {
    if (m_hWnd == nullptr) return;
    if (m_owner != nullptr) EnableWindow(m_owner, FALSE);
    ShowWindow(m_hWnd, SW_SHOW);
    MSG msg;
    while (m_hWnd != nullptr) {
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The program is ending: leave the quit for the loop above.
            PostQuitMessage(static_cast<int>(msg.wParam));
            Close();
            break;
        }
        if (got == -1) break;
        if (m_hWnd != nullptr && IsDialogMessageW(m_hWnd, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    if (m_owner != nullptr) EnableWindow(m_owner, TRUE);
}

bool CUploadDownload::Close() {
    if (m_hWnd == nullptr) return false;
    HWND window = m_hWnd;
    m_hWnd = nullptr;
    // The owner first, so that activation returns to it and not elsewhere.
    if (m_owner != nullptr) EnableWindow(m_owner, TRUE);
    DestroyWindow(window);
    // Wakes the modal loop, which waits for a posted message.
    if (m_owner != nullptr) PostMessageW(m_owner, WM_NULL, 0, 0);
    return true;
}

INT_PTR CALLBACK CUploadDownload::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
            KeepEnterFromButtons(hwnd);
            CentreWindow(hwnd, GetWindow(hwnd, GW_OWNER));
            return TRUE;
        case DM_GETDEFID:
            SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, NoDefaultButton);
            return TRUE;
        case WM_COMMAND:
            // Enter does nothing, not even on the focused Cancel; Cancel and
            // Esc ask the write to stop and leave the prompt for the write
            // to close.
            if (LOWORD(wParam) == IDCANCEL) RequestCancel(hwnd);
            return TRUE;
        case WM_CLOSE:
            // Alt+F4, or a close from outside: the user asks to stop, as with
            // Cancel; the write closes the prompt when it has noticed.
            RequestCancel(hwnd);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace tav::win32
