/*
 * Puts a Win32 window over a ConversionSession: it builds the controls, passes each edit to the
 * session, and writes the session's fields, preview and problems back into the controls. Text
 * crosses between the core's ANSI code page and the window's UTF-16 through FromCore and ToCore.
 * Controls are placed in 96-DPI pixels and kept in m_placed, so Layout can rescale them and their
 * fonts whenever the window's resolution changes. Create must run before Show and Run; Run pumps
 * messages until WM_DESTROY posts the quit. m_updating keeps the window's own SetText calls from
 * being taken as edits in OnCommand.
 */
#include "convkit/convkit_win32.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <vector>

#include "app/path_join.h"
#include "ui_win32/dialog_frame.h"

namespace tav::convkit {

namespace {

constexpr wchar_t kClassName[] = L"ConvKitWindow";
constexpr int kLabelX = 10, kEditX = 150, kEditW = 330, kRowH = 28, kButtonW = 90;
constexpr int kPreviewX = 590, kPreviewW = 500;
// Client area at 96 DPI: 590 + 500 + 10 = 1100 wide, 11 × 28 + 96 = 404 high.
constexpr int kClientW = kPreviewX + kPreviewW + 10, kClientH = 11 * kRowH + 96;
constexpr int kBaseDpi = 96;
// FitTo passes the same style to AdjustWindowRect, so the frame it adds matches the window's real
// frame.
constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW & ~WS_MAXIMIZEBOX;

std::wstring Widen(const std::string& text, UINT codePage) {
    if (text.empty()) return {};
    // The first call only measures; a failed measure (n ≤ 0) yields an empty string instead of a
    // conversion.
    const int n = MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// A multiline edit control breaks lines only at CR LF, so each bare LF gets a CR before it for the
// preview.
std::wstring WithCrLf(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

// The core's messages hold paths and texts in the code page and the dash of
// "Written: ... — ..." in UTF-8.
std::wstring MessageText(const std::string& message) {
    const std::string dash = "\xE2\x80\x94";
    std::wstring out;
    std::size_t from = 0;
    // Each piece between dashes is converted from the code page and the dash is put back as
    // U+2014, e.g. "Written: a — b" becomes FromCore("Written: a ") + "—" + FromCore(" b").
    for (std::size_t at; (at = message.find(dash, from)) != std::string::npos; from = at + dash.size())
        out += FromCore(message.substr(from, at - from)) + L"\u2014";
    return out + FromCore(message.substr(from));
}

}  // namespace

std::wstring FromCore(const std::string& text) {
    return Widen(text, CP_ACP);
}

std::string ToCore(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}

ConvKitWin32::ConvKitWin32(Profile& profile, const std::string& firmwareDir, const std::string& hexPath,
                           std::optional<std::uint64_t> seed)
    : m_profile(profile), m_session(profile, firmwareDir, hexPath, seed) {
    // Defaults to No (MB_DEFBUTTON2), so pressing Enter at the question does not replace the file.
    askReplace = [this](const std::wstring& path) {
        const std::wstring text = path + L" exists. Replace it?";
        return MessageBoxW(m_hwnd, text.c_str(), L"ConvKit", MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
               IDYES;
    };
}

ConvKitWin32::~ConvKitWin32() {
    // DestroyWindow sends WM_DESTROY, which nulls m_hwnd; the fonts are deleted only after the
    // controls that use them are gone.
    if (m_hwnd != nullptr) DestroyWindow(m_hwnd);
    if (m_font != nullptr) DeleteObject(m_font);
    if (m_fixedFont != nullptr) DeleteObject(m_fixedFont);
}

bool ConvKitWin32::Create(HINSTANCE instance) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&icc);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    RegisterClassExW(&wc);  // fails harmlessly when a second window registers it again
    // Passing this as the creation parameter lets WindowProc bind the object at WM_NCCREATE; the
    // size given here is corrected by FitTo.
    m_hwnd = CreateWindowExW(WS_EX_ACCEPTFILES, kClassName, L"ConvKit", kWindowStyle, CW_USEDEFAULT,
                             CW_USEDEFAULT, kClientW, kClientH, nullptr, nullptr, instance, this);
    if (m_hwnd == nullptr) return false;
    CreateControls();
    // The frame around the client area at the window's resolution.
    RECT frame{};
    GetWindowRect(m_hwnd, &frame);
    // FitTo keeps the position Windows chose and sizes the frame for the window's DPI; ShowState
    // with Count then fills every control without a field hint.
    FitTo(frame.left, frame.top, win32::WindowDpi(m_hwnd));
    ShowState(ConvField::Count, false);
    return true;
}

void ConvKitWin32::FitTo(int x, int y, int dpi) {
    // m_dpi must be set before Scaled is used; at 144 DPI the client becomes 1650 × 606, and
    // AdjustWindowRect adds the frame to that.
    m_dpi = dpi;
    RECT r{0, 0, Scaled(kClientW), Scaled(kClientH)};
    AdjustWindowRect(&r, kWindowStyle, FALSE);
    SetWindowPos(m_hwnd, nullptr, x, y, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
}

int ConvKitWin32::Scaled(int pixels) const {
    // MulDiv rounds, e.g. 13 at 120 DPI gives 16.25, rounded to 16.
    return MulDiv(pixels, m_dpi, kBaseDpi);
}

void ConvKitWin32::Layout() {
    // The fonts at the window's resolution: the system's message font (given
    // at the screen's) and the preview's fixed-pitch one.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HDC screen = GetDC(nullptr);
    const int screenDpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    metrics.lfMessageFont.lfHeight =
        MulDiv(metrics.lfMessageFont.lfHeight, m_dpi, screenDpi > 0 ? screenDpi : kBaseDpi);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    // A negative height asks for that character height instead of cell height.
    HFONT fixedFont =
        CreateFontW(-Scaled(13), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FIXED_PITCH | FF_MODERN, L"Courier New");
    for (const Placed& p : m_placed) {
        MoveWindow(p.control, Scaled(p.at.left), Scaled(p.at.top), Scaled(p.at.right - p.at.left),
                   Scaled(p.at.bottom - p.at.top), FALSE);
        const HFONT given = GetDlgCtrlID(p.control) == IdPreview ? fixedFont : font;
        SendMessageW(p.control, WM_SETFONT, reinterpret_cast<WPARAM>(given), FALSE);
    }
    // The old fonts are deleted only after every control was given the new ones, so no control is
    // left holding a deleted font.
    if (m_font != nullptr) DeleteObject(m_font);
    if (m_fixedFont != nullptr) DeleteObject(m_fixedFont);
    m_font = font;
    m_fixedFont = fixedFont;
    // MoveWindow and WM_SETFONT were told not to redraw, so one repaint of the window and all its
    // children follows.
    RedrawWindow(m_hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void ConvKitWin32::Show(int how) {
    ShowWindow(m_hwnd, how);
    UpdateWindow(m_hwnd);
}

int ConvKitWin32::Run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // IsDialogMessageW supplies Tab order, the & mnemonics, Enter as IDOK and Esc as IDCANCEL;
        // the loop also ends on GetMessage's -1.
        if (IsDialogMessageW(m_hwnd, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

LRESULT CALLBACK ConvKitWin32::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE is the first message that carries the creation parameter; earlier messages find
    // no pointer and go to DefWindowProcW.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<ConvKitWin32*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        // Set here so Handle has the handle during creation, before CreateWindowExW returns.
        self->m_hwnd = hwnd;
    }
    auto* self = reinterpret_cast<ConvKitWin32*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

LRESULT ConvKitWin32::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return 0;
        case WM_DROPFILES: {
            auto drop = reinterpret_cast<HDROP>(wParam);
            wchar_t path[MAX_PATH * 4];
            // Only the first dropped file is opened.
            if (DragQueryFileW(drop, 0, path, static_cast<UINT>(std::size(path))) > 0)
                OpenHexFile(ToCore(path));
            DragFinish(drop);
            return 0;
        }
        case WM_CTLCOLORSTATIC: {
            const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
            auto dc = reinterpret_cast<HDC>(wParam);
            if (id == IdReason || id == IdResult) {
                // The reason is always dark red; the result is red after a failure and green after
                // a file was written; the brush returned is a system brush and is not freed.
                SetTextColor(dc, id == IdReason || !m_resultOk ? RGB(0xB0, 0, 0) : RGB(0, 0x60, 0));
                SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
            }
            break;
        }
        case WM_DPICHANGED: {
            // Moved to a screen of another resolution: the suggested frame, laid out anew.
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            // HIWORD(wParam) is the new vertical DPI.
            FitTo(suggested->left, suggested->top, HIWORD(wParam));
            return 0;
        }
        case WM_CLOSE:
            // Saving on close keeps edits made since the last Convert.
            SaveLastFields(m_profile, m_session.fields());
            DestroyWindow(m_hwnd);
            return 0;
        case WM_DESTROY:
            // Nulled so the destructor does not destroy the window a second time.
            m_hwnd = nullptr;
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(m_hwnd, message, wParam, lParam);
}

void ConvKitWin32::CreateControls() {
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(m_hwnd, GWLP_HINSTANCE));
    // Each control is placed in pixels at 96 dots per inch; Layout scales them.
    auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id,
                    DWORD exStyle = 0) {
        HWND c = CreateWindowExW(exStyle, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, m_hwnd,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        m_placed.push_back(Placed{c, RECT{x, y, x + w, y + h}});
        return c;
    };
    const ConversionFields& f = m_session.fields();
    int y = 10;
    auto label = [&](const wchar_t* text) {
        // Labels get id -1 and end 5 pixels before the edit column (150 − 10 − 5 = 135 wide); the
        // +4 lowers their text to the edit's line.
        make(L"STATIC", text, SS_LEFT, kLabelX, y + 4, kEditX - kLabelX - 5, 20, -1);
    };

    label(L"&HEX file");
    make(L"EDIT", FromCore(f.hexPath).c_str(), WS_TABSTOP | ES_AUTOHSCROLL, kEditX, y, kEditW, 24, IdHexFile,
         WS_EX_CLIENTEDGE);
    make(L"BUTTON", L"&Browse...", WS_TABSTOP | BS_PUSHBUTTON, kEditX + kEditW + 8, y, kButtonW, 24,
         IdHexBrowse);
    y += kRowH;

    const std::vector<KnownProduct> products = KnownProducts();
    for (int i = 0; i < static_cast<int>(ConvField::Count); ++i) {
        const auto field = static_cast<ConvField>(i);
        label(FromCore(FieldLabel(field)).c_str());
        const int limit = static_cast<int>(FieldLimit(field));
        if (field == ConvField::ProductName || field == ConvField::ProductCode) {
            // The height 200 is the drop-down list's; items are added unsorted, in KnownProducts
            // order, which OnCommand relies on to map a selection index back to a product.
            HWND combo = make(L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL,
                              kEditX, y, kEditW, 200, FieldId(field));
            for (const KnownProduct& p : products) {
                const std::wstring item =
                    FromCore(field == ConvField::ProductName ? p.name : "\"" + p.code + "\"");
                SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
            }
            // Typing is capped at FieldLimit, which is when FieldHint reports the limit as
            // reached.
            SendMessageW(combo, CB_LIMITTEXT, static_cast<WPARAM>(limit), 0);
            SetWindowTextW(combo, FromCore(f[field]).c_str());
        } else {
            HWND edit =
                make(L"EDIT", FromCore(f[field]).c_str(), WS_TABSTOP | ES_AUTOHSCROLL, kEditX, y,
                     field == ConvField::CeFile ? kEditW : kEditW, 24, FieldId(field), WS_EX_CLIENTEDGE);
            SendMessageW(edit, EM_SETLIMITTEXT, static_cast<WPARAM>(limit), 0);
        }
        if (field == ConvField::CeFile)
            make(L"BUTTON", L"Bro&wse...", WS_TABSTOP | BS_PUSHBUTTON, kEditX + kEditW + 8, y, kButtonW, 24,
                 IdCeBrowse);
        y += kRowH;
    }

    label(L"&Output file");
    make(L"EDIT", FromCore(f.outputPath).c_str(), WS_TABSTOP | ES_AUTOHSCROLL, kEditX, y, kEditW, 24,
         IdOutputFile, WS_EX_CLIENTEDGE);
    make(L"BUTTON", L"&Save as...", WS_TABSTOP | BS_PUSHBUTTON, kEditX + kEditW + 8, y, kButtonW, 24,
         IdOutputBrowse);
    // An extra 6 pixels separate the fields from the reason line.
    y += kRowH + 6;

    make(L"STATIC", L"Information pane preview", SS_LEFT, kPreviewX, 10, kPreviewW, 20, -1);
    make(L"EDIT", L"", ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | WS_HSCROLL, kPreviewX, 32, kPreviewW,
         200, IdPreview, WS_EX_CLIENTEDGE);
    make(L"STATIC", L"", SS_LEFT, kPreviewX, 240, kPreviewW, 20, IdSummary);

    // The reason spans both columns: 590 + 500 − 10 = 1080 wide.
    make(L"STATIC", L"", SS_LEFT, kLabelX, y, kPreviewX + kPreviewW - kLabelX, 20, IdReason);
    y += 26;
    // SS_NOPREFIX shows an & in a path as itself instead of as a mnemonic.
    make(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, kLabelX, y + 4,
         kPreviewX + kPreviewW - kLabelX - kButtonW - 10, 36, IdResult);
    make(L"BUTTON", L"&Convert", WS_TABSTOP | BS_DEFPUSHBUTTON, kPreviewX + kPreviewW - kButtonW, y, kButtonW,
         28, IdConvert);
}

HWND ConvKitWin32::EditOf(ConvField field) const {
    return GetDlgItem(m_hwnd, FieldId(field));
}

void ConvKitWin32::SetText(int id, const std::wstring& text) {
    // Skipping unchanged text leaves caret and selection alone; m_updating is set because
    // SetDlgItemTextW sends EN_CHANGE synchronously, which OnCommand must ignore.
    if (Text(id) == text) return;
    m_updating = true;
    SetDlgItemTextW(m_hwnd, id, text.c_str());
    m_updating = false;
}

std::wstring ConvKitWin32::Text(int id) const {
    HWND control = GetDlgItem(m_hwnd, id);
    const int n = GetWindowTextLengthW(control);
    // One extra character for the terminator, trimmed off after the read.
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    GetWindowTextW(control, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

void ConvKitWin32::OnCommand(int id, int code, HWND control) {
    if (m_updating) return;
    // Field ids are contiguous from IdFirstField, so id − IdFirstField is the ConvField.
    if (id >= IdFirstField && id < FieldId(ConvField::Count)) {
        const auto field = static_cast<ConvField>(id - IdFirstField);
        const bool combo = field == ConvField::ProductName || field == ConvField::ProductCode;
        // At CBN_SELCHANGE the combo's edit text still shows the old value, so ShowState rewrites
        // every field from the session, the matching product code included.
        if (combo && code == CBN_SELCHANGE) {
            const auto index = SendMessageW(control, CB_GETCURSEL, 0, 0);
            const std::vector<KnownProduct> products = KnownProducts();
            if (index >= 0 && static_cast<std::size_t>(index) < products.size()) {
                const KnownProduct& p = products[static_cast<std::size_t>(index)];
                m_session.SetField(field, field == ConvField::ProductName ? p.name : p.code);
                ShowState(field, false);
            }
        } else if ((combo && code == CBN_EDITCHANGE) || (!combo && code == EN_CHANGE)) {
            m_session.SetField(field, ToCore(Text(id)));
            // typing is true so the control being typed in keeps its own text and caret.
            ShowState(field, true);
        }
        return;
    }
    switch (id) {
        case IdHexFile:
            // The HEX path is applied only on leaving the box and only when it differs, so the
            // file is not reread on each keystroke.
            if (code == EN_KILLFOCUS && ToCore(Text(IdHexFile)) != m_session.fields().hexPath)
                OpenHexFile(ToCore(Text(IdHexFile)));
            break;
        case IdOutputFile:
            if (code == EN_CHANGE) {
                // Typing here marks the output as chosen, so later product or version edits leave
                // it alone.
                m_session.SetOutputPath(ToCore(Text(IdOutputFile)));
                ShowState(ConvField::Count, false);
            }
            break;
        case IdHexBrowse:
            if (code == BN_CLICKED) BrowseHex();
            break;
        case IdCeBrowse:
            if (code == BN_CLICKED) BrowseCeFile();
            break;
        case IdOutputBrowse:
            if (code == BN_CLICKED) BrowseOutput();
            break;
        case IdConvert:
        case IDOK:
            if (code == BN_CLICKED) OnConvert();
            break;
        case IDCANCEL:
            // Esc goes through WM_CLOSE so the fields are saved as for the close box.
            SendMessageW(m_hwnd, WM_CLOSE, 0, 0);
            break;
        default:
            break;
    }
}

void ConvKitWin32::ShowState(ConvField focus, bool typing) {
    const ConversionFields& f = m_session.fields();
    for (int i = 0; i < static_cast<int>(ConvField::Count); ++i) {
        const auto field = static_cast<ConvField>(i);
        // With focus at Count every field is rewritten from the session and no field hint is
        // shown.
        if (field != focus || !typing) SetText(FieldId(field), FromCore(f[field]));
    }
    SetText(IdOutputFile, FromCore(f.outputPath));
    // The HEX box is not rewritten while it has focus, since its value only reaches the session on
    // leaving it.
    if (GetFocus() != GetDlgItem(m_hwnd, IdHexFile)) SetText(IdHexFile, FromCore(f.hexPath));
    const ConversionPreview& p = m_session.preview();
    SetText(IdPreview, WithCrLf(FromCore(p.paneText)));
    wchar_t summary[64] = L"";
    // The summary shows only once there are blocks, e.g. 12 blocks with sum 0x3A7 give "12 blocks,
    // CHECK SUM 03A7".
    if (p.blocks > 0)
        swprintf(summary, 64, L"%u blocks, CHECK SUM %04X", static_cast<unsigned>(p.blocks),
                 static_cast<unsigned>(p.checkSum));
    SetText(IdSummary, summary);
    const std::string hint = focus == ConvField::Count ? std::string() : m_session.FieldHint(focus);
    // A field hint takes the place of the preview's problem.
    SetText(IdReason, FromCore(hint.empty() ? p.problem : hint));
    EnableWindow(GetDlgItem(m_hwnd, IdConvert), p.ready);
}

void ConvKitWin32::OpenHexFile(const std::string& path) {
    m_session.SetHexPath(path);
    // The result line belonged to the previous file, so it is cleared.
    SetText(IdResult, L"");
    SetText(IdHexFile, FromCore(path));
    ShowState(ConvField::Count, false);
}

void ConvKitWin32::OnConvert() {
    // Checked again because Enter reaches here through IDOK as well as the button.
    if (!m_session.preview().ready) return;
    if (m_session.OutputExists() && !askReplace(FromCore(m_session.fields().outputPath))) return;
    const ConversionResult r = m_session.Convert();
    m_resultOk = r.kind == ConversionResult::Written;
    SetText(IdResult, MessageText(r.message));
    // The text may be unchanged and skipped by SetText, so the control is repainted for
    // WM_CTLCOLORSTATIC to apply the new color.
    InvalidateRect(GetDlgItem(m_hwnd, IdResult), nullptr, TRUE);
}

namespace {

std::wstring AskFile(HWND owner, const wchar_t* title, const wchar_t* filter, const std::wstring& start,
                     bool save) {
    std::vector<wchar_t> buffer(MAX_PATH * 4, L'\0');
    // The copy is cut to leave room for the terminator, which the zero-filled buffer already
    // holds.
    start.copy(buffer.data(), std::min(start.size(), buffer.size() - 1));
    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = filter;
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.lpstrTitle = title;
    // Opening needs an existing file, saving an existing folder; cancel or failure returns an
    // empty string.
    ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | (save ? OFN_PATHMUSTEXIST : OFN_FILEMUSTEXIST);
    const BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
    return ok ? std::wstring(buffer.data()) : std::wstring();
}

}  // namespace

void ConvKitWin32::BrowseHex() {
    const std::wstring path =
        AskFile(m_hwnd, L"Intel HEX file", L"Intel HEX files (*.hex)\0*.hex\0All files\0*.*\0",
                Text(IdHexFile), false);
    if (!path.empty()) OpenHexFile(ToCore(path));
}

void ConvKitWin32::BrowseCeFile() {
    const std::wstring path =
        AskFile(m_hwnd, L"CEData contents", L"Binary files (*.bin)\0*.bin\0All files\0*.*\0",
                Text(FieldId(ConvField::CeFile)), false);
    if (path.empty()) return;
    // The session is set directly; ShowState then writes the path into the CeFile box under
    // m_updating, so no EN_CHANGE repeats the edit.
    m_session.SetField(ConvField::CeFile, ToCore(path));
    ShowState(ConvField::Count, false);
}

void ConvKitWin32::BrowseOutput() {
    // The question about an existing file comes with Convert.
    const std::wstring path =
        AskFile(m_hwnd, L"Container file", L"TAV files (*.tav)\0*.tav\0", Text(IdOutputFile), true);
    if (path.empty()) return;
    // Marks the output as chosen, as typing in the box does.
    m_session.SetOutputPath(ToCore(path));
    ShowState(ConvField::Count, false);
}

}  // namespace tav::convkit
