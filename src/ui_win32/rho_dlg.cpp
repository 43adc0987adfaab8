#include "ui_win32/rho_dlg.h"

#include <shlobj.h>

#include <system_error>
#include <vector>

#include "app/path_join.h"
#include "app/process_control.h"
#include "app/settings.h"
#include "app/string_table.h"
#include "image/info_pane.h"
#include "image/product_table.h"
#include "job/write_thread.h"
#include "ports/port_items.h"
#include "protocol/clock.h"
#include "serial/comm_device.h"
#include "ui_win32/resource.h"
#include "ui_win32/upload_download.h"
#include "ui_win32/win32_text.h"
#include "ui_win32/win32_write_host.h"

namespace tav::win32 {

namespace {

// Posted by the worker when it has ended: wParam the write's token, lParam 1
// when a quit was confirmed during the write.
constexpr UINT kWorkerEnded = WM_APP + 2;
// The timer that takes the --screenshot picture once everything is painted.
constexpr UINT_PTR kScreenshotTimer = 2;
constexpr UINT kScreenshotDelayMs = 300;

constexpr COLORREF kMaskColour = RGB(255, 0, 255);

std::wstring Text(int id) {
    return Widen(LoadString(id));
}

void SetText(HWND dialog, int id, const std::wstring& text) {
    SetDlgItemTextW(dialog, id, text.c_str());
}

}  // namespace

WriteLink MakeSystemWriteLink(const std::string& devicePath) {
    WriteLink link;
    link.device = MakePlatformCommDevice([devicePath](int) { return devicePath; });
    link.clock = std::make_shared<SteadyClock>();
    return link;
}

CRhoDlg::CRhoDlg() : m_host(std::make_unique<Win32WriteHost>(*this)) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    m_icon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 0, 0,
                                           LR_DEFAULTSIZE));
    m_smallIcon = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                                GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
}

CRhoDlg::~CRhoDlg() {
    JoinWorker();
    if (m_logo != nullptr) DeleteObject(m_logo);
    if (m_sortArrows != nullptr) ImageList_Destroy(m_sortArrows);
    if (m_icon != nullptr) DestroyIcon(m_icon);
    if (m_smallIcon != nullptr) DestroyIcon(m_smallIcon);
}

INT_PTR CRhoDlg::DoModal() {
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_TAV_DIALOG), nullptr, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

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

int CRhoDlg::ShowBox(const std::wstring& text, const std::wstring& caption, UINT flags) {
    return ::MessageBoxW(m_hWnd, text.c_str(), caption.c_str(), flags);
}

INT_PTR CALLBACK CRhoDlg::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* self = reinterpret_cast<CRhoDlg*>(lParam);
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        self->m_hWnd = hwnd;
    }
    auto* self = reinterpret_cast<CRhoDlg*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (self == nullptr) return FALSE;
    const INT_PTR handled = self->OnMessage(message, wParam, lParam);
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
        case WM_QUERYDRAGICON:
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, reinterpret_cast<LONG_PTR>(m_icon));
            return reinterpret_cast<INT_PTR>(m_icon);
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_NOTIFY: {
            const LRESULT result = OnNotify(*reinterpret_cast<const NMHDR*>(lParam));
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
            return TRUE;
        }
        case WM_TIMER:
            if (wParam == kFolderTimer) {
                CheckFolderChanges();
            } else if (wParam == kScreenshotTimer) {
                KillTimer(m_hWnd, kScreenshotTimer);
                SaveScreenshot(m_screenshot);
                EndWithoutResult();
            }
            return FALSE;
        case WM_SYSCOMMAND:
            // The close box, Alt+F4 and the window menu's Close.
            if (wParam == SC_CLOSE) {
                OnSysClose();
                SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, 0);
                return TRUE;
            }
            return FALSE;
        case kRunOnDialogThread:
            (*reinterpret_cast<const std::function<void()>*>(lParam))();
            return TRUE;
        case kWorkerEnded:
            OnWorkerEnded(static_cast<unsigned>(wParam), lParam != 0);
            return TRUE;
        default:
            return FALSE;
    }
}

void CRhoDlg::OnCommand(int id, int code) {
    switch (id) {
        case IDC_RELOAD:
            if (code == BN_CLICKED) RefreshFileList();
            break;
        case IDC_BROWSE:
            if (code == BN_CLICKED) OnBrowse();
            break;
        case IDC_COM_PORT:
            if (code == CBN_DROPDOWN) FillPortCombo();
            if (code == CBN_SELCHANGE) {
                UpdateConnectedType();
                FillBaudCombo();
            }
            break;
        case IDC_BAUD_RATE:
            if (code == CBN_KILLFOCUS) OnBaudKillFocus();
            break;
        case IDC_WRITE:
            if (code == BN_CLICKED) OnWrite();
            break;
        case IDC_FILE_CONV:
            if (code == BN_CLICKED) OnFileConv();
            break;
        case IDC_DUMP:
            if (code == BN_CLICKED) OnDump();
            break;
        case IDC_CLOSE:
            if (code == BN_CLICKED && ConfirmQuitDuringWrite()) OnOK();
            break;
        default:
            // IDOK and IDCANCEL (Enter and Esc) do nothing.
            break;
    }
}

LRESULT CRhoDlg::OnNotify(const NMHDR& header) {
    if (header.idFrom != IDC_FILE_LIST) return 0;
    if (header.code == LVN_ITEMCHANGED) {
        OnFileSelected();
    } else if (header.code == LVN_COLUMNCLICK) {
        OnColumnClick(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Initialisation and painting

void CRhoDlg::OnInitDialog() {
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_smallIcon ? m_smallIcon : m_icon));
    ApplyRunModeAndTexts();

    m_listFont = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    SendMessageW(Item(IDC_FILE_LIST), WM_SETFONT, reinterpret_cast<WPARAM>(m_listFont), TRUE);

    // The status bar: along the bottom edge, one pane over the full width.
    m_statusBar = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | CCS_BOTTOM, 0, 0, 0, 0,
                                  m_hWnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_STATUS_BAR)),
                                  GetModuleHandleW(nullptr), nullptr);
    if (m_statusBar != nullptr) {
        int parts[1] = {-1};
        SendMessageW(m_statusBar, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(parts));
    }

    SendMessageW(Item(IDC_PROGRESS), PBM_SETPOS, 0, 0);
    if (!m_portSources) m_portSources = MakeSystemPortSources();
    m_portList = std::make_unique<PortList>(static_cast<RunMode>(m_runMode), m_portSources);
    FillPortCombo();
    FillBaudCombo();
    m_nextSortDescending = 1;

    m_sortArrows = ImageList_Create(15, 10, ILC_COLOR8 | ILC_MASK, 2, 1);
    for (int id : {IDB_SORT_UP, IDB_SORT_DOWN}) {
        HBITMAP arrow = static_cast<HBITMAP>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        ImageList_AddMasked(m_sortArrows, arrow, kMaskColour);
        DeleteObject(arrow);
    }

    HWND list = Item(IDC_FILE_LIST);
    ListView_SetExtendedListViewStyleEx(list, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES,
                                        LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    SetWindowLongPtrW(m_hWnd, GWL_STYLE,
                      GetWindowLongPtrW(m_hWnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_MAXIMIZEBOX | DS_CONTEXTHELP));
    SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE,
                      GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_CONTEXTHELP));

    m_timerId = SetTimer(m_hWnd, kFolderTimer, kFolderTimerMs, nullptr);
    BuildFileList();
    SelectNewestFile();
    if (!m_screenshot.empty()) SetTimer(m_hWnd, kScreenshotTimer, kScreenshotDelayMs, nullptr);
}

void CRhoDlg::ApplyRunModeAndTexts() {
    const bool fileConv = m_runMode == Manufacturing;
    const bool dump = m_runMode == Dump;
    EnableWindow(Item(IDC_FILE_CONV), fileConv);
    ShowWindow(Item(IDC_FILE_CONV), fileConv ? SW_SHOW : SW_HIDE);
    EnableWindow(Item(IDC_DUMP), dump);
    ShowWindow(Item(IDC_DUMP), dump ? SW_SHOW : SW_HIDE);
    m_title += RunModeTitleSuffix(m_runMode);
    SetWindowTextW(m_hWnd, Widen(m_title).c_str());

    const std::pair<int, int> texts[] = {
        {IDC_RELOAD, str::Reload},         {IDC_BROWSE, str::Browse},
        {IDC_WRITE, str::Write},           {IDC_FILE_CONV, str::FileConv},
        {IDC_DUMP, str::DumpButton},       {IDC_CLOSE, str::Close},
        {IDC_CONFIGURE_GROUP, str::ConfigureGroup}, {IDC_COM_PORT_LABEL, str::ComPortLabel},
        {IDC_BAUD_RATE_LABEL, str::BaudRateLabel},  {IDC_CONNECTED_TYPE_LABEL, str::ConnectedTypeLabel},
    };
    for (const auto& [id, text] : texts) SetText(m_hWnd, id, Text(text));
}

void CRhoDlg::OnPaint() {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(m_hWnd, &paint);
    if (IsIconic(m_hWnd)) {
        SendMessageW(m_hWnd, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
        RECT client;
        GetClientRect(m_hWnd, &client);
        const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
        const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
        DrawIcon(dc, x, y, m_icon);
    } else {
        if (m_logo == nullptr)
            m_logo = static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDB_LOGO),
                                                     IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
        if (m_logo != nullptr) {
            BITMAP info{};
            GetObjectW(m_logo, sizeof info, &info);
            HDC source = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(source, m_logo);
            // A failed transparent copy is passed over.
            TransparentBlt(dc, 490, 170, info.bmWidth, info.bmHeight, source, 0, 0, info.bmWidth, info.bmHeight,
                           kMaskColour);
            SelectObject(source, old);
            DeleteDC(source);
        }
    }
    EndPaint(m_hWnd, &paint);
}

bool CRhoDlg::SaveScreenshot(const std::wstring& file) {
    if (file.empty()) return false;
    RedrawWindow(m_hWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    RECT frame;
    GetWindowRect(m_hWnd, &frame);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    HDC window = GetWindowDC(m_hWnd);
    HDC memory = CreateCompatibleDC(window);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file stores it
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP picture = CreateDIBSection(window, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool saved = false;
    if (picture != nullptr && bits != nullptr) {
        HGDIOBJ old = SelectObject(memory, picture);
        BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY);
        GdiFlush();
        SelectObject(memory, old);
        const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) & ~3u);
        const DWORD imageSize = stride * static_cast<DWORD>(height);
        BITMAPFILEHEADER fileHeader{};
        fileHeader.bfType = 0x4D42;
        fileHeader.bfOffBits = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);
        fileHeader.bfSize = fileHeader.bfOffBits + imageSize;
        info.bmiHeader.biSizeImage = imageSize;
        HANDLE out = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
        if (out != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            saved = WriteFile(out, &fileHeader, sizeof fileHeader, &written, nullptr) &&
                    WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &written, nullptr) &&
                    WriteFile(out, bits, imageSize, &written, nullptr) && written == imageSize;
            saved = CloseHandle(out) && saved;
        }
    }
    if (picture != nullptr) DeleteObject(picture);
    DeleteDC(memory);
    ReleaseDC(m_hWnd, window);
    return saved;
}

// ---------------------------------------------------------------------------
// The file list

void CRhoDlg::InsertItems() {
    HWND list = Item(IDC_FILE_LIST);
    ListView_DeleteAllItems(list);
    const int count = m_fileCount > 0 ? m_fileCount : 0;
    for (int i = 0; i < count; ++i) {
        std::wstring name = Widen(m_files[i].name);
        std::wstring date = Widen(m_files[i].date);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = i;
        item.pszText = name.data();
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        item.iSubItem = 1;
        item.pszText = date.data();
        SendMessageW(list, LVM_SETITEMTEXTW, i, reinterpret_cast<LPARAM>(&item));
    }
}

void CRhoDlg::SetStatusText(const std::string& text) {
    if (m_statusBar != nullptr)
        SendMessageW(m_statusBar, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(Widen(text).c_str()));
}

void CRhoDlg::SetPaneText(const std::wstring& text) {
    SetText(m_hWnd, IDC_INFO_PANE, WithCrLf(text));
}

void CRhoDlg::SetHeaderImage(int column, int image) {
    HWND header = ListView_GetHeader(Item(IDC_FILE_LIST));
    HDITEMW item{};
    item.mask = HDI_FORMAT | HDI_IMAGE;
    Header_GetItem(header, column, &item);
    item.fmt &= ~(HDF_IMAGE | HDF_BITMAP_ON_RIGHT);
    if (image >= 0) {
        item.fmt |= HDF_STRING | HDF_IMAGE | HDF_BITMAP_ON_RIGHT;
        item.iImage = image;
    }
    SendMessageW(header, HDM_SETITEMW, column, reinterpret_cast<LPARAM>(&item));
}

void CRhoDlg::BuildFileList() {
    m_fileCount = ScanFolder(PathFromUtf8(m_firmwareDir), m_runMode, m_files);
    if (m_fileCount == -1) {
        m_firmwareDir = m_programDir;
        m_fileCount = ScanFolder(PathFromUtf8(m_firmwareDir), m_runMode, m_files);
    }
    HWND list = Item(IDC_FILE_LIST);
    ListView_DeleteAllItems(list);
    while (ListView_DeleteColumn(list, 0)) {
    }
    RECT rect;
    GetWindowRect(list, &rect);
    const int w = (rect.right - rect.left) / 2 - (m_fileCount < 10 ? 2 : 10);
    for (int column = 0; column < 2; ++column) {
        std::wstring title = Text(column == 0 ? str::FileColumn : str::DateColumn);
        LVCOLUMNW col{};
        col.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        col.fmt = LVCFMT_LEFT;
        col.cx = w;
        col.pszText = title.data();
        col.iSubItem = column;
        SendMessageW(list, LVM_INSERTCOLUMNW, column, reinterpret_cast<LPARAM>(&col));
    }
    InsertItems();
    m_shownIndex = -1;
    SetStatusText(m_firmwareDir);
    SetPaneText(L"");
}

void CRhoDlg::RefreshFileList() {
    m_fileCount = ScanFolder(PathFromUtf8(m_firmwareDir), m_runMode, m_files);
    if (m_fileCount == -1) {
        m_firmwareDir = m_programDir;
        m_fileCount = ScanFolder(PathFromUtf8(m_firmwareDir), m_runMode, m_files);
    }
    InsertItems();
    m_shownIndex = -1;
    if (m_sortColumn == 0 || m_sortColumn == 1) {
        m_nextSortDescending ^= 1;
        ApplySort(m_sortColumn, m_nextSortDescending);
        InvalidateRect(Item(IDC_FILE_LIST), nullptr, TRUE);
        m_nextSortDescending ^= 1;
    }
    SetStatusText(m_firmwareDir);
    SetPaneText(L"");
}

void CRhoDlg::ApplySort(int column, int descending) {
    if (m_fileCount <= 0) return;
    SortFileTable(m_files, 0, m_fileCount - 1, column, descending);
    InsertItems();
    HWND header = ListView_GetHeader(Item(IDC_FILE_LIST));
    Header_SetImageList(header, m_sortArrows);
    SetHeaderImage(0, -1);
    SetHeaderImage(1, -1);
    SetHeaderImage(column, m_nextSortDescending);
    m_sortColumn = column;
}

int CRhoDlg::SelectedIndex() const {
    return ListView_GetNextItem(Item(IDC_FILE_LIST), -1, LVNI_SELECTED);
}

std::wstring CRhoDlg::ItemName(int index) const {
    wchar_t buffer[512] = {};
    LVITEMW item{};
    item.iSubItem = 0;
    item.pszText = buffer;
    item.cchTextMax = 512;
    SendMessageW(Item(IDC_FILE_LIST), LVM_GETITEMTEXTW, index, reinterpret_cast<LPARAM>(&item));
    return buffer;
}

int CRhoDlg::FindItemByName(const std::wstring& name) const {
    LVFINDINFOW find{};
    find.flags = LVFI_STRING;
    find.psz = name.c_str();
    return static_cast<int>(SendMessageW(Item(IDC_FILE_LIST), LVM_FINDITEMW, static_cast<WPARAM>(-1),
                                         reinterpret_cast<LPARAM>(&find)));
}

void CRhoDlg::SelectAndFocus(int index) {
    ListView_SetItemState(Item(IDC_FILE_LIST), index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void CRhoDlg::ScrollBetween(int from, int to) {
    HWND list = Item(IDC_FILE_LIST);
    POINT a{}, b{};
    ListView_GetItemPosition(list, from, &a);
    ListView_GetItemPosition(list, to, &b);
    ListView_Scroll(list, 0, b.y - a.y);
}

void CRhoDlg::OnColumnClick(int column) {
    const int sel = SelectedIndex();
    const std::wstring name = sel >= 0 ? ItemName(sel) : std::wstring();
    ApplySort(column, m_nextSortDescending);
    InvalidateRect(Item(IDC_FILE_LIST), nullptr, TRUE);
    if (!name.empty()) ReselectByName(name);
    m_nextSortDescending ^= 1;
}

void CRhoDlg::ReselectByName(const std::wstring& name) {
    const int selected = SelectedIndex();
    const int prev = selected >= 0 ? selected : 0;
    const int found = FindItemByName(name);
    if (found < 0) return;
    SelectAndFocus(found);
    ScrollBetween(prev, found);
}

void CRhoDlg::SelectNewestFile() {
    if (m_fileCount <= 0) return;
    FileTable copy = m_files;
    SortFileTable(copy, 0, m_fileCount - 1, SortByDate, 1);
    const int found = FindItemByName(Widen(copy[0].name));
    if (found < 0) return;
    SelectAndFocus(found);
    ScrollBetween(0, found);
}

void CRhoDlg::CheckFolderChanges() {
    const int shownDirection = m_nextSortDescending ? 0 : 1;
    const FileTable previous = m_files;
    const int n = ScanFolder(PathFromUtf8(m_firmwareDir), m_runMode, m_files);
    if (n != -1) {
        if (m_sortColumn == 0 || m_sortColumn == 1) SortFileTable(m_files, 0, n - 1, m_sortColumn, shownDirection);
        if (m_files == previous) return;
    }
    const std::wstring paneText = ControlText(m_hWnd, IDC_INFO_PANE);
    HWND list = Item(IDC_FILE_LIST);
    const int current = ListView_GetNextItem(list, -1, LVNI_SELECTED | LVNI_FOCUSED);
    const std::wstring name = current >= 0 ? ItemName(current) : std::wstring();
    const int top = ListView_GetTopIndex(list);
    RefreshFileList();
    if (!paneText.empty()) {
        const int found = FindItemByName(name);
        if (found >= 0) {
            SelectAndFocus(found);
            ScrollBetween(0, top);
        }
    }
}

// ---------------------------------------------------------------------------
// The information pane

void CRhoDlg::OnFileSelected() {
    const int sel = SelectedIndex();
    if (sel < 0 || sel == m_shownIndex) return;
    const std::string path = JoinPath(m_firmwareDir, Narrow(ItemName(sel)));
    if (IsHexFile(path)) {
        SetPaneText(L"");
        m_shownIndex = sel;
        return;
    }
    const int result = m_imageRecord.LoadContainerHeader(path);
    // Taken before any box: a folder refresh while the box is open resets it.
    m_shownIndex = sel;
    if (result == kLoadOk) {
        ShowFileInfo();
    } else {
        SetPaneText(L"");
        ShowBox(Text(result == kLoadFormatError ? str::FormatError : str::CannotOpen), Text(str::ErrorCaption),
                   MB_OK | MB_ICONWARNING);
    }
    FillBaudCombo();
}

void CRhoDlg::ShowFileInfo() {
    SetPaneText(WidenBytes(BuildInfoPaneText(m_imageRecord.m_contents, static_cast<RunMode>(m_runMode))));
}

// ---------------------------------------------------------------------------
// Port, baud rate, connected type

namespace {

void FillCombo(HWND combo, const std::vector<ComboItem>& items, int selection) {
    SendMessageW(combo, CB_RESETCONTENT, 0, 0);
    for (const ComboItem& item : items) {
        const LRESULT index = SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Widen(item.text).c_str()));
        SendMessageW(combo, CB_SETITEMDATA, index, item.data);
    }
    SendMessageW(combo, CB_SETCURSEL, selection, 0);
}

int ComboData(HWND combo, int index) {
    return static_cast<int>(SendMessageW(combo, CB_GETITEMDATA, index, 0));
}

int ComboSelection(HWND combo) {
    return static_cast<int>(SendMessageW(combo, CB_GETCURSEL, 0, 0));
}

}  // namespace

void CRhoDlg::FillPortCombo() {
    m_portList->Scan();
    const PortItems items = BuildPortItems(*m_portList, m_comPort);
    FillCombo(Item(IDC_COM_PORT), items.items, items.selection);
    m_comPort = items.comPort;
    UpdateConnectedType();
}

void CRhoDlg::UpdateConnectedType() {
    HWND combo = Item(IDC_COM_PORT);
    const int sel = ComboSelection(combo);
    const std::string shown = Narrow(WindowText(combo));
    if (shown != LoadString(str::NotFound) && sel >= 0) m_comPort = ComboData(combo, sel);
    SetText(m_hWnd, IDC_CONNECTED_TYPE, Widen(ConnectedTypeText(*m_portList, shown, sel)));
}

void CRhoDlg::FillBaudCombo() {
    const BaudItems items = BuildBaudItems(*m_portList, ComboSelection(Item(IDC_COM_PORT)), m_baudRate);
    FillCombo(Item(IDC_BAUD_RATE), items.items, items.selection);
    m_baudRate = items.baudRate;
}

void CRhoDlg::OnBaudKillFocus() {
    HWND combo = Item(IDC_BAUD_RATE);
    const int sel = ComboSelection(combo);
    if (sel >= 0) m_baudRate = ComboData(combo, sel);
}

// ---------------------------------------------------------------------------
// The write

void CRhoDlg::OnWrite() {
    g_stopRequest.store(0);
    SendMessageW(Item(IDC_PROGRESS), PBM_SETPOS, 0, 0);

    // Without a selected port item there is neither a port nor a cable.
    const int portSel = ComboSelection(Item(IDC_COM_PORT));
    if (portSel < 0) return;
    m_comPort = ComboData(Item(IDC_COM_PORT), portSel);
    const int baudSel = ComboSelection(Item(IDC_BAUD_RATE));
    const int baudRate = baudSel >= 0 ? ComboData(Item(IDC_BAUD_RATE), baudSel) : 0;
    if (baudRate == 0) return;
    m_baudRate = baudRate;

    const CableCode cableCode = CableCodeFor(m_portList->Entry(portSel).cableType);
    const int fileSel = SelectedIndex();
    const std::string path = JoinPath(m_firmwareDir, fileSel >= 0 ? Narrow(ItemName(fileSel)) : std::string());

    const bool hex = IsHexFile(path);
    const int load = hex ? m_imageRecord.LoadHex(path) : m_imageRecord.LoadContainer(path);
    g_containerFile.store(hex ? 0 : 1);
    if (load != kLoadOk) {
        ShowBox(Text(load == kLoadFormatError ? str::FormatError : str::CannotOpen), Text(str::ErrorCaption),
                   MB_OK | MB_ICONWARNING);
        SetPaneText(L"");
        return;
    }
    m_imageRecord.BuildBlocks(g_containerFile.load() == 1,
                              [this](const std::string& line) { m_host->debugOutput(line); });
    if (hex) ApplyHexProductCode(m_imageRecord.m_transfer);
    const int productType = LookupProductType(m_imageRecord.m_transfer.productCode);
    const WriteDecision decision = DecideWrite(productType, cableCode, m_baudRate, static_cast<RunMode>(m_runMode));
    if (decision.refuseText != 0) {
        ShowBox(Text(decision.refuseText), Text(str::AppCaption), MB_OK | MB_ICONWARNING);
        return;
    }
    if (decision.supplyNotice)
        ShowBox(Text(str::SupplyVoltageNotice), Text(str::AppCaption), MB_OK | MB_ICONWARNING);

    m_writeJob.portNumber = m_comPort;
    m_writeJob.cableCode = decision.cableCode;
    m_writeJob.baudRate = m_baudRate;
    m_writeJob.transfer = &m_imageRecord.m_transfer;

    CUploadDownload prompt;
    const int blocks = static_cast<int>(m_imageRecord.m_transfer.blocks.size());
    SendMessageW(Item(IDC_PROGRESS), PBM_SETRANGE32, 0, blocks > 0 ? blocks : 1);
    SendMessageW(Item(IDC_PROGRESS), PBM_SETPOS, 0, 0);
    SetWriteControls(false);

    // The folder watch pauses before the worker starts; the device behind the
    // port is resolved here, so the worker owns nothing of this thread.
    KillTimer(m_hWnd, m_timerId);
    m_timerId = 0;
    JoinWorker();
    const std::string device = m_portSources ? m_portSources->DevicePath(m_comPort) : std::string();
    const WriteJob job = m_writeJob;
    const RunMode runMode = static_cast<RunMode>(m_runMode);
    const unsigned token = ++m_writeToken;
    HWND dialog = m_hWnd;
    bool started = prompt.Create(m_hWnd);
    if (started) {
        m_writeDlg = &prompt;
        m_writeRunning = true;
        try {
            m_worker = std::thread([this, job, runMode, device, token, dialog, makeLink = m_makeLink] {
                WriteLink link = makeLink(device);
                const WriteThreadOutcome outcome = WriteThread(job, *m_host, *link.device, *link.clock, runMode);
                link = WriteLink();
                PostMessageW(dialog, kWorkerEnded, token, outcome.quitRequested ? 1 : 0);
            });
        } catch (const std::system_error&) {
            started = false;
        }
    }
    if (started) {
        prompt.DoModal();
        m_writeDlg = nullptr;
        return;
    }
    // The worker could not be started: say so, and give the window back.
    prompt.Close();
    m_writeDlg = nullptr;
    m_writeRunning = false;
    ShowBox(L"", AppName(), MB_OK | MB_ICONERROR);
    SetWriteControls(true);
    m_timerId = SetTimer(m_hWnd, kFolderTimer, kFolderTimerMs, nullptr);
}

void CRhoDlg::SetWriteControls(bool enabled) {
    for (int id : WriteControlsFor(static_cast<RunMode>(m_runMode))) EnableWindow(Item(id), enabled);
}

bool CRhoDlg::HostPromptShown() {
    return m_writeDlg != nullptr && m_writeDlg->Shown();
}

bool CRhoDlg::HostClosePrompt() {
    return m_writeDlg != nullptr && m_writeDlg->Close();
}

void CRhoDlg::HostSetProgress(int position) {
    SendMessageW(Item(IDC_PROGRESS), PBM_SETPOS, position, 0);
}

void CRhoDlg::HostWriteFinished(WriteResult result) {
    // A write that gave up before its prompt was up must not leave the prompt
    // behind with nobody to close it.
    if (m_writeDlg != nullptr) m_writeDlg->Close();
    SetWriteControls(true);
    m_timerId = SetTimer(m_hWnd, kFolderTimer, kFolderTimerAfterWriteMs, nullptr);
    // Settled here already: a Close given the moment the controls are back
    // writes this write's result, and a cancel is over.
    g_lastResult.store(result == WriteResult::Finished);
    int cancelled = 2;
    g_stopRequest.compare_exchange_strong(cancelled, 0);
    m_writeRunning = false;
}

void CRhoDlg::OnWorkerEnded(unsigned token, bool quitRequested) {
    if (token != m_writeToken) return;  // a late end of an earlier write
    JoinWorker();
    if (quitRequested && m_hWnd != nullptr) EndWithoutResult();
}

void CRhoDlg::JoinWorker() {
    if (m_worker.joinable()) m_worker.join();
}

// ---------------------------------------------------------------------------
// Side commands and ways out

namespace {

int CALLBACK BrowseCallback(HWND hwnd, UINT message, LPARAM, LPARAM data) {
    if (message == BFFM_INITIALIZED) SendMessageW(hwnd, BFFM_SETSELECTIONW, TRUE, data);
    return 0;
}

}  // namespace

void CRhoDlg::OnBrowse() {
    std::wstring start = Widen(m_firmwareDir);
    if (start.size() >= MAX_PATH) start.clear();
    const std::wstring title = Text(str::SelectFolder);
    BROWSEINFOW info{};
    info.hwndOwner = m_hWnd;
    info.pidlRoot = nullptr;
    info.lpszTitle = title.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    info.lpfn = BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(start.c_str());
    LPITEMIDLIST chosen = SHBrowseForFolderW(&info);
    if (chosen == nullptr) return;
    wchar_t path[MAX_PATH] = {};
    const bool ok = SHGetPathFromIDListW(chosen, path);
    CoTaskMemFree(chosen);
    if (!ok) return;
    m_firmwareDir = Narrow(path);
    BuildFileList();
}

void CRhoDlg::OnFileConv() {
    // Started beside the program, never waited for; a failure shows nothing.
    StartConversionTool(m_programDir);
}

void CRhoDlg::OnDump() {
    ShowBox(L"not provided", AppName(), MB_OK | MB_ICONWARNING);
}

bool CRhoDlg::ConfirmQuitDuringWrite() {
    if (!m_writeRunning) return true;
    g_stopRequest.store(-1);
    const bool ok = ShowBox(Text(str::ConfirmQuit), AppName(), MB_OKCANCEL | MB_ICONWARNING) == IDOK;
    g_stopRequest.store(ok ? 1 : 0);
    // The write may have ended while the question was open: then no worker is
    // left to end the program, so it ends here.
    if (ok && !m_writeRunning) EndWithoutResult();
    return false;
}

void CRhoDlg::OnOK() {
    if (m_settings != nullptr) WriteLastResult(*m_settings);
    KillTimer(m_hWnd, m_timerId);
    EndDialog(m_hWnd, IDOK);
}

void CRhoDlg::OnSysClose() {
    if (!ConfirmQuitDuringWrite()) return;
    EndWithoutResult();
}

void CRhoDlg::EndWithoutResult() {
    KillTimer(m_hWnd, m_timerId);
    EndDialog(m_hWnd, IDOK);
}

}  // namespace tav::win32
