/*
 * Win32 side of the main window. CRhoDlg runs the IDD_TAV_DIALOG template and routes each message
 * through DialogProc and OnMessage to the shared MainDialog logic. It implements MainDialogView
 * with list view, combo box, progress bar and status bar calls. It adds a status bar, a write line
 * and tool tips to the template, draws the logo and the minimised icon, and hosts the writing
 * prompt. The worker reaches it in two ways: RunOnDialogThread sends a call and waits for it,
 * while PostWriteEnded queues an outcome in m_ended and posts its token.
 */
#include "ui_win32/rho_dlg.h"

#include <shlobj.h>
#include <windowsx.h>

#include <vector>

#include "app/string_table.h"
#include "ui_win32/bitmap_file.h"
#include "ui_win32/dialog_frame.h"
#include "ui_win32/resource.h"
#include "ui_win32/upload_download.h"
#include "ui_win32/win32_text.h"

namespace tav::win32 {

// The resource script names the controls by these numbers.
static_assert(IDC_RELOAD == IdReload && IDC_BROWSE == IdBrowse && IDC_COM_PORT == IdComPort &&
              IDC_BAUD_RATE == IdBaudRate && IDC_WRITE == IdWrite && IDC_PROGRESS == IdProgress &&
              IDC_FILE_CONV == IdFileConv && IDC_DUMP == IdDump && IDC_CLOSE == IdClose &&
              IDC_CONNECTED_TYPE == IdConnectedType && IDC_FILE_LIST == IdFileList &&
              IDC_CONFIGURE_GROUP == IdConfigureGroup && IDC_COM_PORT_LABEL == IdComPortLabel &&
              IDC_BAUD_RATE_LABEL == IdBaudRateLabel && IDC_CONNECTED_TYPE_LABEL == IdConnectedTypeLabel &&
              IDC_INFO_PANE == IdInfoPane && IDC_WRITING_TEXT == IdWritingText);

namespace {

// Sent by the worker to run a call on the dialog's thread: lParam points to
// a std::function<void()>.
constexpr UINT kRunOnDialogThread = WM_APP + 1;
// Posted by the worker when its write has ended: wParam the write's token;
// the outcome waits in m_ended.
constexpr UINT kWriteEnded = WM_APP + 2;
// The timer that takes the --screenshot picture once everything is painted.
constexpr UINT_PTR kScreenshotTimer = 2;
// Delay before the --screenshot picture, counted from the end of initialisation.
constexpr UINT kScreenshotDelayMs = 300;

// Pixels of this colour are transparent in the logo and in the sort arrows.
constexpr COLORREF kMaskColour = RGB(255, 0, 255);

// The logo is drawn at these client pixels for the template's font at 96
// dots per inch, at the right between the CONFIGURE group and the WRITE
// group; at other resolutions the position and the size scale with it, as
// the dialog's layout does.
constexpr int kLogoX = 490;
constexpr int kLogoY = 170;
// The reference resolution from which the logo's position and size are scaled by MulDiv in
// OnPaint.
constexpr int kBaseDpi = 96;

// Why a logoff or shutdown waits while a write runs.
constexpr const wchar_t* kShutdownBlockReason = L"Writing firmware into the radio";
// How long the end of a session waits for a stopped write to finish: the
// system gives a window about five seconds before it asks the user.
constexpr DWORD kSessionEndBudgetMs = 4000;

// Loads a string-table entry and widens it for the W calls.
std::wstring Text(int id) {
    return Widen(LoadString(id));
}

// Message box captions built by the shared caption rule from the program file's name.
std::wstring BoxCaption(Caption caption) {
    return Widen(CaptionText(caption, Narrow(CRhoDlg::AppName())));
}

// None, and any value the switch does not name, adds no icon flag.
UINT IconFlag(Icon icon) {
    switch (icon) {
        case Icon::Information:
            return MB_ICONINFORMATION;
        case Icon::Warning:
            return MB_ICONWARNING;
        case Icon::Error:
            return MB_ICONERROR;
        case Icon::None:
            break;
    }
    return 0;
}

// Item data is set at the index CB_ADDSTRING returns, which stays right even in a sorted combo.
// The selection is set by index, and -1 leaves nothing selected.
void FillCombo(HWND combo, const std::vector<ComboItem>& items, int selection) {
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const ComboItem& item : items) {
        const LRESULT index =
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item.text).c_str()));
        SendMessageW(combo, CB_SETITEMDATA, index, item.data);
    }
    SendMessageW(combo, CB_SETCURSEL, selection, 0);
}

}  // namespace

// MainDialog is given this object's MainDialogView side. The large icon and the small one at the
// system's small-icon size are loaded here and destroyed in the destructor.
CRhoDlg::CRhoDlg() : MainDialog(static_cast<MainDialogView&>(*this)) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    m_icon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
    m_smallIcon =
        static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
}

CRhoDlg::~CRhoDlg() {
    // The worker thread is joined first, so no write is still running while the GDI handles and
    // the object go away.
    Worker().Join();
    if (m_logo != nullptr) DeleteObject(m_logo);
    if (m_listFont != nullptr) DeleteObject(m_listFont);
    if (m_sortArrows != nullptr) ImageList_Destroy(m_sortArrows);
    if (m_icon != nullptr) DestroyIcon(m_icon);
    if (m_smallIcon != nullptr) DestroyIcon(m_smallIcon);
}

// Blocks in the dialog's own message loop until EndDialog; this pointer reaches WM_INITDIALOG as
// lParam.
INT_PTR CRhoDlg::DoModal() {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_TAV_DIALOG), nullptr, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

// Strips the folder and the last extension: a path ending in \TAV.exe gives TAV, and a name
// without a dot is kept whole.
std::wstring CRhoDlg::AppName() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path);
    const std::size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    const std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    return name;
}

INT_PTR CALLBACK CRhoDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_INITDIALOG is the first message carrying the object pointer; messages sent earlier, such
    // as WM_SETFONT, find no pointer and get FALSE.
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        reinterpret_cast<CRhoDlg*>(lParam)->m_hWnd = hwnd;
    }
    auto* self = reinterpret_cast<CRhoDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self == nullptr) return FALSE;
    const INT_PTR handled = self->OnMessage(message, wParam, lParam);
    // After WM_NCDESTROY the handle is gone, so m_hWnd is cleared, and RunOnDialogThread does
    // nothing from then on.
    if (message == WM_NCDESTROY) self->m_hWnd = nullptr;
    return handled;
}

INT_PTR CRhoDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInitDialog();
            return TRUE;
        case WM_PAINT:
            OnPaint();
            return TRUE;
        case DM_GETDEFID:
            // No default push button: Enter becomes IDOK, which does nothing.
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, NoDefaultButton);
            return TRUE;
        case WM_QUERYENDSESSION:
            // A logoff or shutdown waits while a write runs, and says why.
            if (WriteRunning()) {
                ShutdownBlockReasonCreate(m_hWnd, kShutdownBlockReason);
                // FALSE in DWLP_MSGRESULT refuses the end of the session, and the reason text
                // tells the user why.
                SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, FALSE);
            } else {
                SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, TRUE);
            }
            return TRUE;
        // wParam is true only when the session really ends; a cancelled end needs nothing.
        case WM_ENDSESSION:
            if (wParam) OnEndSession();
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, 0);
            return TRUE;
        case WM_QUERYDRAGICON:
            // A dialog procedure returns this message's result directly as well, so both places
            // hold the icon.
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(m_icon));
            return reinterpret_cast<INT_PTR>(m_icon);
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_NOTIFY: {
            NMHDR& header = *reinterpret_cast<NMHDR*>(lParam);
            // Only the file list's tips are filled here; other tip requests fall through to the
            // default result of 0.
            if (header.hwndFrom == m_toolTips && header.code == TTN_GETDISPINFOW &&
                OnToolTipText(reinterpret_cast<NMTTDISPINFOW&>(header)))
                return TRUE;
            // Every item change on the list, not only a new selection, refreshes the selection
            // state and the status bar's path.
            if (header.idFrom == IdFileList && header.code == LVN_ITEMCHANGED) {
                OnFileSelected();
                ShowSelectedPath();
            }
            if (header.idFrom == IdFileList && header.code == LVN_COLUMNCLICK)
                OnColumnClick(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, 0);
            return TRUE;
        }
        case WM_TIMER:
            if (wParam == kFolderTimer) {
                CheckFolderChanges();
            } else if (wParam == kScreenshotTimer) {
                // The screenshot timer fires once: it is killed first, then the picture is saved
                // and the dialog closes as if by the close box.
                KillTimer(m_hWnd, kScreenshotTimer);
                SaveScreenshot(m_screenshot);
                OnSysClose();
            }
            // FALSE hands the timer message on to the default handling after it has been acted on.
            return FALSE;
        case WM_SYSCOMMAND:
            // The close box, Alt+F4 and the window menu's Close: the whole
            // command value is compared.
            if (wParam == SC_CLOSE) {
                OnSysClose();
                SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            return FALSE;
        case kRunOnDialogThread:
            (*reinterpret_cast<const std::function<void()>*>(lParam))();
            return TRUE;
        // Takes the outcome stored for this token out of m_ended under the lock; an unknown token
        // gives a default-constructed outcome. Once no write runs any more, the shutdown block is
        // lifted.
        case kWriteEnded: {
            const auto token = static_cast<std::uint64_t>(wParam);
            WriteThreadOutcome outcome;
            {
                std::lock_guard<std::mutex> lock(m_endedLock);
                for (auto it = m_ended.begin(); it != m_ended.end(); ++it) {
                    if (it->first != token) continue;
                    outcome = std::move(it->second);
                    m_ended.erase(it);
                    break;
                }
            }
            OnWriteEnded(token, outcome);
            if (!WriteRunning()) ShutdownBlockReasonDestroy(m_hWnd);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

void CRhoDlg::OnCommand(int id, int code) {
    switch (id) {
        case IdReload:
            if (code == BN_CLICKED) RefreshFileList();
            break;
        case IdBrowse:
            if (code == BN_CLICKED) OnBrowse();
            break;
        case IdComPort:
            // Each drop-down calls FillPortCombo before the list opens. A new selection updates
            // the logic and the port tip; closing the list puts the path back in the status bar.
            if (code == CBN_DROPDOWN) FillPortCombo();
            if (code == CBN_SELCHANGE) {
                OnPortSelChange();
                ShowPortTipInStatusBar();
            }
            if (code == CBN_CLOSEUP) ShowSelectedPath();
            break;
        case IdBaudRate:
            // The baud combo is acted on only when it loses the focus.
            if (code == CBN_KILLFOCUS) OnBaudKillFocus();
            break;
        case IdWrite:
            if (code == BN_CLICKED) OnWrite();
            break;
        case IdFileConv:
            if (code == BN_CLICKED) OnFileConv();
            break;
        case IdDump:
            if (code == BN_CLICKED) OnDump();
            break;
        case IdClose:
            if (code == BN_CLICKED) OnCloseButton();
            break;
        default:
            // IDOK and IDCANCEL (Enter and Esc) do nothing.
            break;
    }
}

// The session ends and the process with it once this returns: the write
// stops with the end command, this thread serves the worker's last calls
// (they are sent to it) until the worker has finished, and the settings are
// written. The worker's posted end, should the process live on, ends the
// dialog as after a confirmed quit.
void CRhoDlg::OnEndSession() {
    // This lambda is the wait OnSessionEnd runs. It wakes at least every 20 ms and services only
    // sent messages, so the worker's SendMessageW calls get through while posted ones stay queued.
    // It gives up after kSessionEndBudgetMs.
    OnSessionEnd([this] {
        const DWORD start = GetTickCount();
        while (!Worker().Finished() && GetTickCount() - start < kSessionEndBudgetMs) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_SENDMESSAGE);
            MSG msg;
            // PM_QS_SENDMESSAGE lets PeekMessageW deliver pending sent messages without removing
            // any posted one.
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        }
    });
    // The block reason is removed whether or not the worker finished within the budget.
    ShutdownBlockReasonDestroy(m_hWnd);
}

// ---------------------------------------------------------------------------
// Initialisation and painting

void CRhoDlg::OnInitDialog() {
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL,
                 reinterpret_cast<LPARAM>(m_smallIcon ? m_smallIcon : m_icon));

    // The file list in the dialog's size through "MS Shell Dlg": the shell's
    // dialog face, whose font linking draws names outside the code page
    // (Japanese ones, say) as the status bar and the tool tips do.
    LOGFONTW listFont{};
    // Copies the dialog font's size and weight and changes only the face and the charset; if the
    // font cannot be read, the list keeps the template's font.
    if (GetObjectW(reinterpret_cast<HFONT>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0)), sizeof listFont,
                   &listFont) == sizeof listFont) {
        lstrcpynW(listFont.lfFaceName, L"MS Shell Dlg", LF_FACESIZE);
        listFont.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
        listFont.lfCharSet = DEFAULT_CHARSET;
        m_listFont = CreateFontIndirectW(&listFont);
    }
    if (m_listFont != nullptr)
        SendMessageW(Item(IdFileList), WM_SETFONT, reinterpret_cast<WPARAM>(m_listFont), TRUE);

    // The status bar: along the bottom edge, the path over most of the
    // width, the selected file's signature in a pane at the right.
    m_statusBar = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | CCS_BOTTOM, 0, 0, 0, 0,
                                  m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_STATUS_BAR)),
                                  GetModuleHandleW(nullptr), nullptr);
    if (m_statusBar != nullptr) {
        RECT client{};
        GetClientRect(m_hWnd, &client);
        // Part 0 ends kSignaturePaneWidth pixels before the client's right edge, and -1 stretches
        // part 1 to the end.
        int parts[2] = {client.right - kSignaturePaneWidth, -1};
        SendMessageW(m_statusBar, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(parts));
    }
    CreateAddedControls();

    // The header's arrows: image 0 up, image 1 down, magenta transparent.
    m_sortArrows = ImageList_Create(15, 10, ILC_COLOR8 | ILC_MASK, 2, 1);
    // Builds two 15 by 10 masked images; each bitmap is deleted once the image list holds its
    // copy.
    for (int id : {IDB_SORT_UP, IDB_SORT_DOWN}) {
        HBITMAP arrow = static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id),
                                                        IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        ImageList_AddMasked(m_sortArrows, arrow, kMaskColour);
        DeleteObject(arrow);
    }
    ListView_SetExtendedListViewStyleEx(Item(IdFileList), LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES,
                                        LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    // Removes the maximise box and the help button from the window's styles.
    SetWindowLongPtrW(
        m_hWnd, GWL_STYLE,
        GetWindowLongPtrW(m_hWnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_MAXIMIZEBOX | DS_CONTEXTHELP));
    SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE,
                      GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_CONTEXTHELP));

    KeepEnterFromButtons(m_hWnd);
    // Centred on the work area of its monitor, because the dialog has no owner.
    CentreWindow(m_hWnd, nullptr);
    InitDialogState();
    // With --screenshot set, the timer takes the picture after the delay and then closes the
    // dialog.
    if (!m_screenshot.empty()) SetTimer(m_hWnd, kScreenshotTimer, kScreenshotDelayMs, nullptr);
}

void CRhoDlg::OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_hWnd, &paint);
    // When minimised, the icon is drawn centred in the client area, with the +1 rounding a half
    // pixel up.
    if (IsIconic(m_hWnd)) {
        SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        RECT client;
        GetClientRect(m_hWnd, &client);
        const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
        DrawIcon(dc, x, y, m_icon);
    } else {
        // The logo is loaded on the first paint and kept until the destructor frees it.
        if (m_logo == nullptr)
            m_logo = static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_LOGO),
                                                     IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        if (m_logo != nullptr) {
            BITMAP info{};
            GetObjectW(m_logo, sizeof info, &info);
            HDC source = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(source, m_logo);
            // A failed transparent copy is passed over.
            const int dpi = WindowDpi(m_hWnd);
            // Position and size both scale from 96 dpi: a 100 by 40 logo at 144 dpi is drawn 150
            // by 60 at (735, 255).
            TransparentBlt(dc, MulDiv(kLogoX, dpi, kBaseDpi), MulDiv(kLogoY, dpi, kBaseDpi),
                           MulDiv(info.bmWidth, dpi, kBaseDpi), MulDiv(info.bmHeight, dpi, kBaseDpi), source,
                           0, 0, info.bmWidth, info.bmHeight, kMaskColour);
            SelectObject(source, old);
            DeleteDC(source);
        }
    }
    EndPaint(m_hWnd, &paint);
}

bool CRhoDlg::SaveScreenshot(const std::wstring& file) {
    // An empty name saves nothing. The window, its frame and its children are redrawn at once, so
    // the picture copied from the window DC is current; the whole window rectangle, frame
    // included, is saved.
    if (file.empty()) return false;
    RedrawWindow(m_hWnd, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT frame;
    GetWindowRect(m_hWnd, &frame);
    HDC window = GetWindowDC(m_hWnd);
    const bool saved =
        win32::SaveBitmapFile(window, 0, 0, frame.right - frame.left, frame.bottom - frame.top, file);
    ReleaseDC(m_hWnd, window);
    return saved;
}

// ---------------------------------------------------------------------------
// What the window adds to its template: the write's line and the tool tips

namespace {

constexpr UINT_PTR kListTipSubclass = 0x54415632;  // any number unique to this subclass
// The space a report list keeps on either side of a cell's text.
constexpr int kCellMargin = 12;

}  // namespace

// The file list tells the window which row the mouse is over, so that a
// row's tip is asked for anew when the mouse moves to another row.
LRESULT CALLBACK CRhoDlg::FileListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                       DWORD_PTR data) {
    // data is the this pointer given to SetWindowSubclass in CreateAddedControls.
    auto* self = reinterpret_cast<CRhoDlg*>(data);
    if (message == WM_MOUSEMOVE) {
        LVHITTESTINFO hit{};
        hit.pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // Row under the mouse, or -1 off any row; a new row pops the shown tip, so the next tip
        // asks for its text again.
        const int row = ListView_SubItemHitTest(list, &hit);
        if (row != self->m_tipItem) {
            self->m_tipItem = row;
            SendMessageW(self->m_toolTips, TTM_POP, 0, 0);
        }
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(list, FileListProc, kListTipSubclass);
    }
    return DefSubclassProc(list, message, wParam, lParam);
}

void CRhoDlg::CreateAddedControls() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    const WPARAM font = static_cast<WPARAM>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));

    // In the WRITE group's free room below WRITE and the bar: no control moves.
    RECT room{254, 162, 254 + 206, 162 + 9};
    // The rectangle is 206 by 9 dialog units from (254, 162), mapped to pixels through the
    // dialog's font.
    MapDialogRect(m_hWnd, &room);
    m_writeStatus =
        CreateWindowExW(0, L"STATIC", L"",
                        WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_NOTIFY | SS_ENDELLIPSIS,
                        room.left, room.top, room.right - room.left, room.bottom - room.top, m_hWnd,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_WRITE_STATUS)), instance, nullptr);
    // FALSE means no redraw now, since the line is still empty.
    SendMessageW(m_writeStatus, WM_SETFONT, font, FALSE);

    // Tool tips: a file name cut by its column, the port item's device and
    // adapter, the write's line and the status bar's path whole.
    m_toolTips = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                 WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, m_hWnd, nullptr, instance, nullptr);
    if (m_toolTips == nullptr) return;
    // A width makes the tips break their lines at "\r\n".
    SendMessageW(m_toolTips, TTM_SETMAXTIPWIDTH, 0, MulDiv(480, WindowDpi(m_hWnd), kBaseDpi));
    for (HWND tool : {Item(IdFileList), Item(IdComPort), m_writeStatus, m_statusBar}) {
        if (tool == nullptr) continue;
        TOOLINFOW info{};
        info.cbSize = sizeof info;
        // TTF_SUBCLASS lets the tip control watch each tool's mouse messages itself. The file
        // list's text is asked for on demand; the other tools start empty and are filled by
        // SetToolText.
        info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        info.hwnd = m_hWnd;
        info.uId = reinterpret_cast<UINT_PTR>(tool);
        info.lpszText = tool == Item(IdFileList) ? LPSTR_TEXTCALLBACKW : const_cast<wchar_t*>(L"");
        SendMessageW(m_toolTips, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
    }
    // The subclass receives this pointer as its data, which FileListProc reads back.
    SetWindowSubclass(Item(IdFileList), FileListProc, kListTipSubclass, reinterpret_cast<DWORD_PTR>(this));
}

// Replaces the text of a tool added in CreateAddedControls; does nothing without the tip window or
// the tool.
void CRhoDlg::SetToolText(HWND tool, const std::wstring& text) {
    if (m_toolTips == nullptr || tool == nullptr) return;
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    info.hwnd = m_hWnd;
    info.uId = reinterpret_cast<UINT_PTR>(tool);
    info.lpszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(m_toolTips, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&info));
}

bool CRhoDlg::OnToolTipText(NMTTDISPINFOW& info) {
    // Answers only the file list's requests; false leaves the others to the default handling.
    if (!(info.uFlags & TTF_IDISHWND) || reinterpret_cast<HWND>(info.hdr.idFrom) != Item(IdFileList))
        return false;
    // Kept in a member because the tip control reads the text after this returns.
    m_fileTip = CutNameAtCursor();
    info.lpszText = m_fileTip.data();
    return true;
}

// Empty unless the cursor is over a name cell whose text is wider than its column. With the
// 12-pixel margin, a 130-pixel name in a 120-pixel column gets a tip; a 100-pixel name does not.
std::wstring CRhoDlg::CutNameAtCursor() const {
    HWND list = Item(IdFileList);
    LVHITTESTINFO hit{};
    if (!GetCursorPos(&hit.pt) || !ScreenToClient(list, &hit.pt)) return std::wstring();
    const int row = ListView_SubItemHitTest(list, &hit);
    // The date column and rows outside Files() give no tip.
    if (row < 0 || hit.iSubItem != 0 || row >= static_cast<int>(Files().size())) return std::wstring();
    std::wstring name = Widen(Files()[static_cast<std::size_t>(row)].name);
    const int needed =
        static_cast<int>(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(name.c_str())));
    if (needed + kCellMargin <= ListView_GetColumnWidth(list, 0)) return std::wstring();
    return name;
}

// ---------------------------------------------------------------------------
// Browse: the shell's folder browser, starting at the listed folder

namespace {

// Once the browser is up, selects the start folder whose path string arrives in data; TRUE marks
// it as a path.
int CALLBACK BrowseCallback(HWND hwnd, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED) SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

}  // namespace

void CRhoDlg::OnBrowse() {
    std::wstring start = Widen(m_firmwareDir);
    if (start.size() >= MAX_PATH) start.clear();  // does not fit the browser's start buffer
    const std::wstring title = Text(str::SelectFolder);
    BROWSEINFOW info{};
    info.hwndOwner = m_hWnd;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(start.c_str());
    // Null on Cancel. The returned item list is freed with CoTaskMemFree whether or not its path
    // could be read.
    LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
    if (chosen == nullptr) return;
    wchar_t path[MAX_PATH] = {};
    const bool ok = SHGetPathFromIDListW(chosen, path);
    CoTaskMemFree(chosen);
    if (!ok) return;
    // Only a file-system path replaces the folder, after which the list is built anew.
    m_firmwareDir = Narrow(path);
    BuildFileList();
}

// ---------------------------------------------------------------------------
// MainDialogView

void CRhoDlg::SetTitle(const std::string& title) {
    SetWindowTextW(m_hWnd, Widen(title).c_str());
}

void CRhoDlg::SetControlText(int id, const std::string& text) {
    SetDlgItemTextW(m_hWnd, id, Widen(text).c_str());
}

void CRhoDlg::ShowControl(int id, bool shown) {
    ShowWindow(Item(id), shown ? SW_SHOW : SW_HIDE);
}

void CRhoDlg::EnableControl(int id, bool enabled) {
    EnableWindow(Item(id), enabled ? TRUE : FALSE);
}

// Outer width in pixels, borders included.
int CRhoDlg::ListWidth() const {
    RECT rect{};
    GetWindowRect(Item(IdFileList), &rect);
    return rect.right - rect.left;
}

// Drops all rows and columns, then inserts the name column and the date column, each width pixels
// wide.
void CRhoDlg::ResetListColumns(int width) {
    HWND list = Item(IdFileList);
    ListView_DeleteAllItems(list);
    // ListView_DeleteColumn fails once no column is left, which ends the loop.
    while (ListView_DeleteColumn(list, 0)) {
    }
    for (int column = 0; column < 2; ++column) {
        std::wstring title = Text(column == 0 ? str::FileColumn : str::DateColumn);
        LVCOLUMNW col{};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        col.fmt = LVCFMT_LEFT;
        col.cx = width;
        col.pszText = title.data();
        col.iSubItem = column;
        SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&col));
    }
}

// Adds rows in the table's order: the name as the item, the date as subitem 1 of the same row.
void CRhoDlg::SetListItems(const FileTable& files) {
    HWND list = Item(IdFileList);
    ListView_DeleteAllItems(list);
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::wstring name = Widen(files[i].name);
        std::wstring date = Widen(files[i].date);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(i);
        item.pszText = name.data();
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        item.iSubItem = 1;
        item.pszText = date.data();
        SendMessageW(list, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
    }
}

// A column out of range does nothing. The arrow flags are cleared first, so -1 removes the arrow;
// any other image is shown at the right of the title.
void CRhoDlg::SetHeaderArrow(int column, int image) {
    HWND header = ListView_GetHeader(Item(IdFileList));
    if (header == nullptr || column < 0 || column >= Header_GetItemCount(header)) return;
    Header_SetImageList(header, m_sortArrows);
    HDITEMW item{};
    item.mask = HDI_FORMAT;
    SendMessageW(header, HDM_GETITEMW, column, reinterpret_cast<LPARAM>(&item));
    item.fmt &= ~(HDF_IMAGE | HDF_BITMAP_ON_RIGHT);
    if (image >= 0) {
        item.mask |= HDI_IMAGE;
        item.fmt |= HDF_STRING | HDF_IMAGE | HDF_BITMAP_ON_RIGHT;
        item.iImage = image;
    }
    SendMessageW(header, HDM_SETITEMW, column, reinterpret_cast<LPARAM>(&item));
}

int CRhoDlg::SelectedItem() const {
    return ListView_GetNextItem(Item(IdFileList), -1, LVNI_SELECTED);
}

// The first row that is both selected and focused, or -1 if there is none.
int CRhoDlg::SelectedFocusedItem() const {
    return ListView_GetNextItem(Item(IdFileList), -1, LVNI_SELECTED | LVNI_FOCUSED);
}

int CRhoDlg::TopItem() const {
    return ListView_GetTopIndex(Item(IdFileList));
}

void CRhoDlg::SelectItem(int index) {
    ListView_SetItemState(Item(IdFileList), index, LVIS_SELECTED | LVIS_FOCUSED,
                          LVIS_SELECTED | LVIS_FOCUSED);
}

// Clamps index into [0, count - 1], then scrolls by the pixel distance between the current top row
// and the wanted one: with 20-pixel rows, top row 3 and index 10 scroll 140 pixels down.
void CRhoDlg::SetTopItem(int index) {
    HWND list = Item(IdFileList);
    const int count = ListView_GetItemCount(list);
    if (count <= 0) return;
    if (index >= count) index = count - 1;
    if (index < 0) index = 0;
    POINT top{}, wanted{};
    ListView_GetItemPosition(list, ListView_GetTopIndex(list), &top);
    ListView_GetItemPosition(list, index, &wanted);
    ListView_Scroll(list, 0, wanted.y - top.y);
}

void CRhoDlg::ShowFolder(const std::string& folder) {
    m_folderShown = Widen(folder);
    ShowSelectedPath();
}

// Shows the selected row's full path when the row lies inside Files(), otherwise the folder last
// given to ShowFolder; the tip holds the same text whole.
void CRhoDlg::ShowSelectedPath() {
    const int sel = SelectedItem();
    std::wstring text = m_folderShown;
    if (sel >= 0 && sel < static_cast<int>(Files().size()))
        text = Widen(FirmwarePath(m_firmwareDir, Files()[static_cast<std::size_t>(sel)].name));
    if (m_statusBar != nullptr)
        SendMessageW(m_statusBar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SetToolText(m_statusBar, text);
}

void CRhoDlg::ShowSignatureState(const std::string& state) {
    if (m_statusBar != nullptr)
        SendMessageW(m_statusBar, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(Widen(state).c_str()));
}

// The combo's tip follows the selection. The status bar shows the tip only while the list is
// dropped down, on one line, with each \r\n turned into two spaces.
void CRhoDlg::ShowPortTipInStatusBar() {
    const int sel = PortSelection();
    const std::wstring tip = sel >= 0 && sel < static_cast<int>(m_portTips.size())
                                 ? m_portTips[static_cast<std::size_t>(sel)]
                                 : std::wstring();
    SetToolText(Item(IdComPort), tip);
    if (SendMessageW(Item(IdComPort), CB_GETDROPPEDSTATE, 0, 0) == 0 || tip.empty()) return;
    // One line: the device, then the adapter.
    std::wstring line;
    for (wchar_t c : tip) {
        if (c == L'\r') continue;
        line += c == L'\n' ? std::wstring(L"  ") : std::wstring(1, c);
    }
    if (m_statusBar != nullptr)
        SendMessageW(m_statusBar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(line.c_str()));
}

void CRhoDlg::SetPaneText(const std::string& text) {
    // One column per byte, so that the frame lines up; lines break at "\r\n".
    SetDlgItemTextW(m_hWnd, IdInfoPane, WithCrLf(WidenBytes(text)).c_str());
}

void CRhoDlg::SetPortItems(const std::vector<ComboItem>& items, int selection) {
    FillCombo(Item(IdComPort), items, selection);
}

void CRhoDlg::SetPortToolTips(const std::vector<std::string>& tips) {
    m_portTips.clear();
    // Tips get \r\n breaks, which the tip width set in CreateAddedControls needs; the tip for the
    // current selection is set at once.
    for (const std::string& tip : tips) m_portTips.push_back(WithCrLf(Widen(tip)));
    const int sel = PortSelection();
    SetToolText(Item(IdComPort), sel >= 0 && sel < static_cast<int>(m_portTips.size())
                                     ? m_portTips[static_cast<std::size_t>(sel)]
                                     : std::wstring());
}

int CRhoDlg::PortSelection() const {
    return static_cast<int>(SendMessageW(Item(IdComPort), CB_GETCURSEL, 0, 0));
}

void CRhoDlg::SetConnectedType(const std::string& text) {
    SetControlText(IdConnectedType, text);
}

void CRhoDlg::SetBaudItems(const std::vector<ComboItem>& items, int selection) {
    FillCombo(Item(IdBaudRate), items, selection);
}

int CRhoDlg::BaudSelection() const {
    return static_cast<int>(SendMessageW(Item(IdBaudRate), CB_GETCURSEL, 0, 0));
}

// The box is owned by the dialog, which stays disabled while it shows.
void CRhoDlg::ShowMessage(const WriteMessage& message) {
    MessageBoxW(m_hWnd, Widen(message.text).c_str(), BoxCaption(message.caption).c_str(),
                MB_OK | IconFlag(message.icon));
}

bool CRhoDlg::AskOkCancel(const WriteMessage& message) {
    // True only for OK; Esc or the close box gives IDCANCEL and so false.
    return MessageBoxW(
               m_hWnd, Widen(message.text).c_str(), BoxCaption(message.caption).c_str(),
               MB_OKCANCEL | IconFlag(message.icon) |
                   (message.defaultButton == DefaultButton::Cancel ? MB_DEFBUTTON2 : MB_DEFBUTTON1)) == IDOK;
}

void CRhoDlg::SetProgressRange(int high) {
    // PBM_SETRANGE32 takes the low end in wParam and the high end in lParam, so the range runs
    // from 0 to high.
    SendMessageW(Item(IdProgress), PBM_SETRANGE32, 0, high);
}

void CRhoDlg::SetProgress(int position) {
    SendMessageW(Item(IdProgress), PBM_SETPOS, position, 0);
}

void CRhoDlg::SetWriteStatus(const std::string& text) {
    // A line longer than the room ends in an ellipsis; the tool tip has it whole.
    m_writeStatusText = Widen(text);
    SetWindowTextW(m_writeStatus, m_writeStatusText.c_str());
    SetToolText(m_writeStatus, m_writeStatusText);
    // The prompt's own line mirrors the text while the prompt exists.
    if (m_promptStatus != nullptr) SetWindowTextW(m_promptStatus, m_writeStatusText.c_str());
}

void CRhoDlg::SetFolderTimer(int periodMs) {
    // Zero or a negative period stops the folder timer; a positive one starts it, or restarts it,
    // at that period.
    if (periodMs <= 0) {
        KillTimer(m_hWnd, kFolderTimer);
    } else {
        SetTimer(m_hWnd, kFolderTimer, static_cast<UINT>(periodMs), nullptr);
    }
}

void CRhoDlg::CreateWritingPrompt() {
    // From here until the write's end a logoff or shutdown waits.
    ShutdownBlockReasonCreate(m_hWnd, kShutdownBlockReason);
    m_writeDlg = std::make_unique<CUploadDownload>([this] { OnPromptCancel(); });
    m_writeDlg->Create(m_hWnd);
    // The wait's port and countdown, in the prompt's free room between its
    // text and Cancel; it goes with the prompt.
    m_promptStatus = nullptr;
    if (HWND prompt = m_writeDlg->Handle(); prompt != nullptr) {
        // Dialog units of the prompt, mapped to its pixels by the prompt's font.
        RECT room{11, 50, 11 + 161, 50 + 18};
        MapDialogRect(prompt, &room);
        m_promptStatus =
            CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, room.left,
                            room.top, room.right - room.left, room.bottom - room.top, prompt,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_WRITING_STATUS)),
                            GetModuleHandleW(nullptr), nullptr);
        // Uses the prompt's own font, without a redraw while the line is empty.
        SendMessageW(m_promptStatus, WM_SETFONT, SendMessageW(prompt, WM_GETFONT, 0, 0), FALSE);
    }
}

// Returns once the prompt has ended, after which the prompt and its line are dropped.
void CRhoDlg::RunWritingPrompt() {
    if (m_writeDlg) m_writeDlg->DoModal();
    m_writeDlg.reset();
    m_promptStatus = nullptr;
}

void CRhoDlg::DestroyWritingPrompt() {
    if (m_writeDlg) m_writeDlg->Close();
    m_writeDlg.reset();
    m_promptStatus = nullptr;
}

bool CRhoDlg::WritingPromptShown() const {
    return m_writeDlg != nullptr && m_writeDlg->Shown();
}

bool CRhoDlg::CloseWritingPrompt() {
    m_promptStatus = nullptr;  // goes with the prompt
    return m_writeDlg != nullptr && m_writeDlg->Close();
}

// Does nothing once the window is gone. On the dialog's thread the call runs at once; from another
// thread SendMessageW blocks the caller until OnMessage has run it.
void CRhoDlg::RunOnDialogThread(const std::function<void()>& call) {
    if (m_hWnd == nullptr) return;
    if (GetWindowThreadProcessId(m_hWnd, nullptr) == GetCurrentThreadId()) {
        call();
        return;
    }
    SendMessageW(m_hWnd, kRunOnDialogThread, 0, reinterpret_cast<LPARAM>(&call));
}

// The outcome is queued under the lock before the post, so OnMessage can find it by the token.
void CRhoDlg::PostWriteEnded(std::uint64_t token, const WriteThreadOutcome& outcome) {
    // The whole outcome, its last box's text too: the line below the bar names it.
    {
        std::lock_guard<std::mutex> lock(m_endedLock);
        m_ended.emplace_back(token, outcome);
    }
    PostMessageW(m_hWnd, kWriteEnded, static_cast<WPARAM>(token), 0);
}

// Ends the modal loop started by DoModal with IDOK or IDCANCEL.
void CRhoDlg::EndDialog(bool accepted) {
    ::EndDialog(m_hWnd, accepted ? IDOK : IDCANCEL);
}

}  // namespace tav::win32
