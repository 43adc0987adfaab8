/*
 * Win32 helpers shared by the program's dialogs. KeepEnterFromButtons subclasses each push button,
 * so that neither its style nor its dialog code ever marks it as the default. CentreWindow places
 * a window over its owner or over the monitor's work area and clamps it inside that area.
 * WindowDpi looks up the per-window DPI call at run time and falls back to the screen's value.
 */
#include "ui_win32/dialog_frame.h"

#include <commctrl.h>

#include <algorithm>

namespace tav::win32 {

namespace {

constexpr UINT_PTR kEnterSubclass = 0x54415631;  // any number unique to this subclass

// Subclass procedure for each push button: it rewrites a request for the default style into the
// plain one and reports itself as a non-default button, so the dialog manager never sends Enter to
// this button.
LRESULT CALLBACK PushButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                DWORD_PTR) {
    switch (message) {
        case BM_SETSTYLE:
            // The dialog manager makes a focused push button the default;
            // it stays an ordinary one.
            if ((wParam & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
                wParam = (wParam & ~static_cast<WPARAM>(BS_TYPEMASK)) | BS_PUSHBUTTON;
            break;
        case WM_GETDLGCODE: {
            // Takes the class's own answer first, then swaps DLGC_DEFPUSHBUTTON for
            // DLGC_UNDEFPUSHBUTTON, so the button still counts as a push button.
            LRESULT code = DefSubclassProc(button, message, wParam, lParam);
            if (code & DLGC_DEFPUSHBUTTON) code = (code & ~DLGC_DEFPUSHBUTTON) | DLGC_UNDEFPUSHBUTTON;
            return code;
        }
        case WM_NCDESTROY:
            // Removes the subclass when the button's window is destroyed.
            RemoveWindowSubclass(button, PushButtonProc, kEnterSubclass);
            break;
        default:
            break;
    }
    return DefSubclassProc(button, message, wParam, lParam);
}

bool IsPushButton(HWND window) {
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    // Accepts only the Button class with a push-button type; check boxes, radio buttons and group
    // boxes share the class but not these types.
    if (lstrcmpiW(name, L"Button") != 0) return false;
    const LONG_PTR type = GetWindowLongPtrW(window, GWL_STYLE) & BS_TYPEMASK;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

}  // namespace

void KeepEnterFromButtons(HWND dialog) {
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsPushButton(child)) continue;
        SetWindowSubclass(child, PushButtonProc, kEnterSubclass, 0);
        // Clears any default style the template gave, passing through the subclass just installed.
        SendMessageW(child, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
    }
}

void CentreWindow(HWND window, HWND over) {
    RECT frame{};
    if (!GetWindowRect(window, &frame)) return;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoW(MonitorFromWindow(over != nullptr ? over : window, MONITOR_DEFAULTTONEAREST),
                         &monitor))
        return;
    const RECT area = monitor.rcWork;
    RECT centre = area;
    // A minimised owner has no useful rectangle, so the work area serves as the centre then.
    if (over != nullptr && !IsIconic(over)) GetWindowRect(over, &centre);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    int x = (centre.left + centre.right - width) / 2;
    int y = (centre.top + centre.bottom - height) / 2;
    // Because max is applied last, a window wider than the work area ends up at the area's left
    // edge, and likewise at its top edge for height.
    x = std::max(static_cast<int>(area.left), std::min(x, static_cast<int>(area.right) - width));
    y = std::max(static_cast<int>(area.top), std::min(y, static_cast<int>(area.bottom) - height));
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int WindowDpi(HWND window) {
    // GetDpiForWindow exists from Windows 10 1607 on; before, the screen's.
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // Looked up once per process; the pointer stays null where user32 lacks the function.
    static const auto forWindow = reinterpret_cast<GetDpiForWindowFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (forWindow != nullptr) {
        const UINT dpi = forWindow(window);
        if (dpi != 0) return static_cast<int>(dpi);
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // Falls back to 96 when even the screen gives no value.
    return dpi > 0 ? dpi : 96;
}

}  // namespace tav::win32
