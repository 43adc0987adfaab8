#pragma once
// Drives the Win32 window in-process: the program's start-up runs on the
// test's main thread (the dialogs' thread) while a driver thread finds the
// dialogs and message boxes of that thread and works their controls by id.
// A click that opens a modal dialog is posted; reads are sent.
#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tav::test {

class WindowDriver {
  public:
    explicit WindowDriver(DWORD uiThread) : m_uiThread(uiThread) {}

    // The top-level windows of the dialogs' thread.
    std::vector<HWND> Windows() const {
        std::vector<HWND> found;
        EnumThreadWindows(
            m_uiThread,
            [](HWND hwnd, LPARAM data) {
                reinterpret_cast<std::vector<HWND>*>(data)->push_back(hwnd);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }

    // Waits for a visible dialog of that thread that `match` accepts; nullptr after the time-out.
    HWND WaitFor(const std::function<bool(HWND)>& match, int timeoutMs = 10000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            for (HWND hwnd : Windows()) {
                if (IsDialog(hwnd) && IsWindowVisible(hwnd) && match(hwnd)) return hwnd;
            }
            Sleep(10);
        }
        return nullptr;
    }

    // Waits until `condition` holds; false after the time-out.
    static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            Sleep(10);
        }
        return condition();
    }

    HWND WaitForDialogWith(int controlId, int timeoutMs = 10000) const {
        return WaitFor([controlId](HWND hwnd) { return GetDlgItem(hwnd, controlId) != nullptr; }, timeoutMs);
    }

    // A message box: its caption and text.
    struct Box {
        HWND hwnd = nullptr;
        std::wstring caption;
        std::wstring text;
        HWND owner = nullptr;
    };
    static constexpr int kMessageBoxText = 0xFFFF;

    Box WaitForMessageBox(int timeoutMs = 10000) const {
        Box box;
        box.hwnd = WaitForDialogWith(kMessageBoxText, timeoutMs);
        if (box.hwnd != nullptr) {
            box.caption = Text(box.hwnd);
            box.text = Text(GetDlgItem(box.hwnd, kMessageBoxText));
            box.owner = GetWindow(box.hwnd, GW_OWNER);
        }
        return box;
    }

    // Whether a message box is shown now.
    bool MessageBoxShown() const { return WaitForDialogWith(kMessageBoxText, 0) != nullptr; }

    // A button's click, posted: the handler may open a modal dialog.
    static void Click(HWND dialog, int id) {
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
    }
    // A command that the dialog's default handling knows (IDOK, IDCANCEL).
    static void Command(HWND dialog, int id) { PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

    // Real key input, as from the keyboard: SendInput, to the window that
    // has the focus. `alt` holds Alt down around the key.
    static void PressKey(WORD key, bool alt = false) {
        std::vector<INPUT> inputs;
        auto add = [&](WORD vk, bool up) {
            INPUT in{};
            in.type = INPUT_KEYBOARD;
            in.ki.wVk = vk;
            in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
            inputs.push_back(in);
        };
        if (alt) add(VK_MENU, false);
        add(key, false);
        add(key, true);
        if (alt) add(VK_MENU, true);
        SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    }
    // Brings the dialog to the front and gives a control the focus as the
    // Tab key does (the dialog manager's own way); waits until it has it.
    bool FocusControl(HWND dialog, int id) const {
        SetForegroundWindow(dialog);
        HWND control = GetDlgItem(dialog, id);
        PostMessageW(dialog, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
        return WaitUntil([&] { return Focused() == control; }, 5000);
    }
    // The window with the keyboard focus on the dialogs' thread.
    HWND Focused() const {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        return GetGUIThreadInfo(m_uiThread, &info) ? info.hwndFocus : nullptr;
    }

    // The metrics of the font a window draws its text in.
    static TEXTMETRICW FontMetrics(HWND window) {
        HDC dc = GetDC(window);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0)));
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(window, dc);
        return metrics;
    }

    static std::wstring Text(HWND window) {
        wchar_t buffer[4096] = {};
        SendMessageW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer));
        return buffer;
    }
    static std::wstring Text(HWND dialog, int id) { return Text(GetDlgItem(dialog, id)); }
    static void SetText(HWND dialog, int id, const std::wstring& text) {
        SendMessageW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }

    // The items of a drop-down list: text and item data.
    static std::vector<std::pair<std::wstring, int>> ComboItems(HWND dialog, int id) {
        HWND combo = GetDlgItem(dialog, id);
        std::vector<std::pair<std::wstring, int>> items;
        const int n = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            wchar_t buffer[256] = {};
            SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buffer));
            items.emplace_back(buffer, static_cast<int>(SendMessageW(combo, CB_GETITEMDATA, i, 0)));
        }
        return items;
    }
    static int ComboSelection(HWND dialog, int id) {
        return static_cast<int>(SendMessageW(GetDlgItem(dialog, id), CB_GETCURSEL, 0, 0));
    }
    // Selects an item as the user does: the selection, then CBN_SELCHANGE.
    static void PickComboItem(HWND dialog, int id, int index) {
        HWND combo = GetDlgItem(dialog, id);
        SendMessageW(combo, CB_SETCURSEL, index, 0);
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    }

    // The rows of a report list: column 0 and 1 texts.
    static std::vector<std::pair<std::wstring, std::wstring>> ListRows(HWND dialog, int id) {
        HWND list = GetDlgItem(dialog, id);
        std::vector<std::pair<std::wstring, std::wstring>> rows;
        const int n = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) rows.emplace_back(ItemText(list, i, 0), ItemText(list, i, 1));
        return rows;
    }
    static std::wstring ItemText(HWND list, int item, int column) {
        wchar_t buffer[512] = {};
        LVITEMW lv{};
        lv.iSubItem = column;
        lv.pszText = buffer;
        lv.cchTextMax = 512;
        SendMessageW(list, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&lv));
        return buffer;
    }
    static int ListSelection(HWND dialog, int id) {
        return static_cast<int>(
            SendMessageW(GetDlgItem(dialog, id), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
    }
    // Selects a row as a click does.
    static void SelectRow(HWND dialog, int id, int row) {
        LVITEMW lv{};
        lv.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        lv.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(GetDlgItem(dialog, id), LVM_SETITEMSTATE, row, reinterpret_cast<LPARAM>(&lv));
    }
    // A click on a column header, as the list reports it to the dialog.
    static void ClickColumn(HWND dialog, int id, int column) {
        NMLISTVIEW nm{};
        nm.hdr.hwndFrom = GetDlgItem(dialog, id);
        nm.hdr.idFrom = static_cast<UINT_PTR>(id);
        nm.hdr.code = LVN_COLUMNCLICK;
        nm.iItem = -1;
        nm.iSubItem = column;
        SendMessageW(dialog, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&nm));
    }
    // The image a column header shows: -1 for none.
    static int HeaderImage(HWND dialog, int id, int column) {
        HWND header = reinterpret_cast<HWND>(SendMessageW(GetDlgItem(dialog, id), LVM_GETHEADER, 0, 0));
        HDITEMW item{};
        item.mask = HDI_FORMAT | HDI_IMAGE;
        SendMessageW(header, HDM_GETITEMW, column, reinterpret_cast<LPARAM>(&item));
        if ((item.fmt & HDF_IMAGE) == 0) return -1;
        return item.iImage;
    }
    static std::wstring StatusText(HWND dialog, int id) {
        wchar_t buffer[1024] = {};
        SendMessageW(GetDlgItem(dialog, id), SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(buffer));
        return buffer;
    }
    // The tool-tip control of a dialog (the one it owns), nullptr for none.
    HWND ToolTips(HWND dialog) const {
        for (HWND hwnd : Windows()) {
            wchar_t name[32] = {};
            GetClassNameW(hwnd, name, 32);
            if (std::wstring(name) == L"tooltips_class32" && GetWindow(hwnd, GW_OWNER) == dialog) return hwnd;
        }
        return nullptr;
    }
    // The tip of a control, as the dialog set it ("" for none, or one it
    // gives when asked).
    std::wstring ToolText(HWND dialog, int id) const {
        wchar_t buffer[1024] = {};
        TOOLINFOW info{};
        info.cbSize = sizeof info;
        info.hwnd = dialog;
        info.uId = reinterpret_cast<UINT_PTR>(GetDlgItem(dialog, id));
        info.lpszText = buffer;
        SendMessageW(ToolTips(dialog), TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&info));
        return buffer;
    }
    // The tip a dialog gives for a control whose tip it makes when asked,
    // with the mouse at that control's client point.
    std::wstring AskedToolText(HWND dialog, int id, POINT at) const {
        HWND control = GetDlgItem(dialog, id);
        ClientToScreen(control, &at);
        SetCursorPos(at.x, at.y);
        NMTTDISPINFOW info{};
        info.hdr.hwndFrom = ToolTips(dialog);
        info.hdr.idFrom = reinterpret_cast<UINT_PTR>(control);
        info.hdr.code = TTN_GETDISPINFOW;
        info.uFlags = TTF_IDISHWND;
        SendMessageW(dialog, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
        return info.lpszText != nullptr ? std::wstring(info.lpszText) : std::wstring(info.szText);
    }
    // A point in a list row's first cell, in the list's client points.
    static POINT RowPoint(HWND dialog, int id, int row) {
        RECT label{};
        label.left = LVIR_LABEL;
        SendMessageW(GetDlgItem(dialog, id), LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&label));
        return POINT{label.left + 8, (label.top + label.bottom) / 2};
    }
    static bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
    static bool Visible(HWND dialog, int id) { return IsWindowVisible(GetDlgItem(dialog, id)) != FALSE; }

    // Ends whatever is still open on the dialogs' thread, so that a failed
    // check does not leave the test waiting: boxes are answered, the main
    // dialog is closed. False when windows remain after that.
    bool CloseEverything(int mainControlId) const {
        for (int round = 0; round < 50; ++round) {
            bool any = false;
            for (HWND hwnd : Windows()) {
                if (!IsDialog(hwnd) || !IsWindowVisible(hwnd)) continue;
                any = true;
                if (GetDlgItem(hwnd, mainControlId) != nullptr) {
                    PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
                } else {
                    Command(hwnd, IDCANCEL);
                    Command(hwnd, IDOK);
                }
            }
            if (!any) return true;
            Sleep(100);
        }
        return false;
    }

  private:
    static bool IsDialog(HWND hwnd) {
        wchar_t name[32] = {};
        GetClassNameW(hwnd, name, 32);
        return std::wstring(name) == L"#32770";
    }

    DWORD m_uiThread;
};

}  // namespace tav::test
