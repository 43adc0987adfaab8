// ConvKit.exe's window in-process (under Wine: the null display driver):
// characters typed into its controls, a HEX file made by tav-fwgen.exe
// converted into a container that reads back into the HEX file's blocks and
// equals tav-cli.exe pack's with the same key seed, and the reason for a HEX
// file with a bad record.
#include "convkit/convkit_win32.h"

#include <gtest/gtest.h>

#include <shellapi.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/process_control.h"
#include "settings/private_profile.h"
#include "settings/settings.h"
#include "ui_win32/dialog_frame.h"
#include "window_driver.h"

namespace tav::convkit {
namespace {

namespace fs = std::filesystem;

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

std::wstring TextOf(HWND control) {
    const int n = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    GetWindowTextW(control, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// The edit control behind an id (a drop-down's own edit for the product fields).
HWND EditOf(HWND window, int id) {
    HWND control = GetDlgItem(window, id);
    HWND child = GetWindow(control, GW_CHILD);
    return child != nullptr ? child : control;
}

// Replaces the text as typing does: select all, erase, one WM_CHAR per character.
void Type(HWND window, int id, const std::wstring& text) {
    HWND edit = EditOf(window, id);
    SendMessageW(edit, EM_SETSEL, 0, -1);
    SendMessageW(edit, WM_CHAR, VK_BACK, 0);
    for (wchar_t c : text) SendMessageW(edit, WM_CHAR, c, 0);
    Pump();
}

fs::path ProgramFolder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}

bool RunProgram(const fs::path& program, const std::wstring& arguments) {
    std::wstring line = L"\"" + program.wstring() + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &si, &pi))
        return false;
    WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return code == 0;
}

// tav-fwgen.exe and tav-cli.exe of this build.
const fs::path kFwgen = ProgramFolder() / ".." / "tools" / "fwgen" / "tav-fwgen.exe";
const fs::path kCli = ProgramFolder() / ".." / "src" / "cli" / "tav-cli.exe";

std::string ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string TableOf(const TransferRecord& t) {
    std::string bytes;
    for (const FirmBlock& b : t.blocks) {
        bytes.append(reinterpret_cast<const char*>(b.blockData.data()), b.blockData.size());
        bytes += std::to_string(b.blockNo) + ";";
    }
    return bytes;
}

std::string HexTable(const fs::path& hex) {
    FWFileInfo f;
    if (f.LoadHex(hex.string()) != kLoadOk) return {};
    f.BuildBlocks(false);
    return TableOf(f.m_transfer);
}

std::string ContainerTable(const fs::path& path) {
    FWFileInfo f;
    if (f.LoadContainer(path.string()) != kLoadOk) return {};
    f.BuildBlocks(true);
    return TableOf(f.m_transfer);
}

struct Folders {
    Folders() {
        root = fs::temp_directory_path() /
               ("convkit-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter));
        fs::create_directories(root / "program");
        fs::create_directories(root / "firmware");
    }
    ~Folders() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    static inline int counter = 0;
};

TEST(ConvKitWin32, ConvertsAFwgenHexFile) {
    Folders folders;
    const fs::path hex = folders.root / "fw.hex";
    ASSERT_TRUE(RunProgram(kFwgen, L"--blocks 6 --first-block 60 --seed 3 --out \"" + hex.wstring() + L"\""));
    const fs::path ini = folders.root / "program" / "TAV.ini";
    std::ofstream(ini) << "[Initialize]\r\nCURRENT_DIR=" << (folders.root / "firmware").string() << "\r\n";
    PrivateProfile profile(ini.string());
    const Settings settings = ReadSettings(profile, (folders.root / "program").string());

    ConvKitWin32 w(profile, settings.firmwareDir, std::string(), 99);
    ASSERT_TRUE(w.Create(GetModuleHandleW(nullptr)));
    w.Show(SW_SHOWNOACTIVATE);
    HWND h = w.hwnd();
    EXPECT_EQ(TextOf(GetDlgItem(h, IdReason)), L"Choose a HEX file.");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IdConvert)));
    Type(h, IdHexFile, hex.wstring());
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(IdHexFile, EN_KILLFOCUS),
                 reinterpret_cast<LPARAM>(GetDlgItem(h, IdHexFile)));
    EXPECT_EQ(TextOf(GetDlgItem(h, IdSummary)).substr(0, 9), L"6 blocks,");

    // The second known product from the drop-down, with its code.
    HWND product = GetDlgItem(h, FieldId(ConvField::ProductName));
    SendMessageW(product, CB_SETCURSEL, 1, 0);
    SendMessageW(h, WM_COMMAND, MAKEWPARAM(FieldId(ConvField::ProductName), CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(product));
    EXPECT_EQ(TextOf(product), L"RM320");
    EXPECT_EQ(TextOf(GetDlgItem(h, FieldId(ConvField::ProductCode))), L" RM320 PORTABLE ");
    Type(h, FieldId(ConvField::FirmVersion), L"1.10");
    const fs::path out = folders.root / "firmware" / "RM320_V1.10.tav";
    EXPECT_EQ(TextOf(GetDlgItem(h, IdOutputFile)), out.wstring());
    // 21 characters fit the product address; the rest of the typing is refused, with the reason.
    Type(h, FieldId(ConvField::ProductAddress), L"0123456789012345678901234");
    EXPECT_EQ(TextOf(GetDlgItem(h, FieldId(ConvField::ProductAddress))), L"012345678901234567890");
    EXPECT_EQ(TextOf(GetDlgItem(h, IdReason)), L"Product address: the limit of 21 characters is reached");
    Type(h, FieldId(ConvField::Other1), L"[CEData]");
    EXPECT_EQ(TextOf(GetDlgItem(h, IdReason)), L"Extra line 1: a section marker cannot be an extra line");
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IdConvert)));
    Type(h, FieldId(ConvField::Other1), L"night build");
    EXPECT_EQ(TextOf(GetDlgItem(h, IdReason)), L"");
    EXPECT_NE(TextOf(GetDlgItem(h, IdPreview)).find(L"** [Other 1        ] night build"), std::wstring::npos);

    SendMessageW(GetDlgItem(h, IdConvert), BM_CLICK, 0, 0);
    Pump();
    const std::wstring summary = TextOf(GetDlgItem(h, IdSummary));
    EXPECT_EQ(TextOf(GetDlgItem(h, IdResult)), L"Written: " + out.wstring() + L" \u2014 " + summary);
    EXPECT_FALSE(HexTable(hex).empty());
    EXPECT_EQ(ContainerTable(out), HexTable(hex));

    // tav-cli.exe pack with the same fields and seed gives the same bytes.
    const fs::path packed = folders.root / "RM320_V1.10.tav";
    ASSERT_TRUE(RunProgram(
        kCli, L"pack --hex \"" + hex.wstring() + L"\" --out \"" + packed.wstring() +
                  L"\" --product-name RM320 --firm-version 1.10 --product-code \" RM320 PORTABLE \""
                  L" --product-address 012345678901234567890 --other1 \"night build\" --seed 99"));
    EXPECT_EQ(ReadBytes(packed), ReadBytes(out));

    // Never replaced without asking; No leaves the file as it was.
    int asked = 0;
    w.askReplace = [&asked](const std::wstring&) {
        ++asked;
        return false;
    };
    Type(h, FieldId(ConvField::ChipName), L"OTHER");
    SendMessageW(GetDlgItem(h, IdConvert), BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(ReadBytes(packed), ReadBytes(out));
    EXPECT_EQ(profile.ReadString("ConvKit", "FIRM_VERSION", ""), "1.10");
    EXPECT_EQ(profile.ReadString("ConvKit", "PRODUCT_CODE", ""), " RM320 PORTABLE ");
}

// The em height of the font a control draws its text in.
int EmOf(HWND control) {
    const TEXTMETRICW metrics = test::WindowDriver::FontMetrics(control);
    return metrics.tmHeight - metrics.tmInternalLeading;
}

// The controls whose text their own rectangle cuts: a label or a button
// narrower or lower than its text, an edit field lower than a line.
std::vector<std::wstring> CutTexts(HWND window) {
    std::vector<std::wstring> cut;
    for (HWND c = GetWindow(window, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        wchar_t kind[32] = {};
        GetClassNameW(c, kind, 32);
        const std::wstring text = TextOf(c);
        RECT room{};
        GetClientRect(c, &room);
        HDC dc = GetDC(c);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(c, WM_GETFONT, 0, 0)));
        RECT need{0, 0, 0, 0};
        DrawTextW(dc, text.empty() ? L"Xg" : text.c_str(), -1, &need, DT_CALCRECT | DT_SINGLELINE);
        SelectObject(dc, old);
        ReleaseDC(c, dc);
        const bool label = lstrcmpiW(kind, L"Static") == 0 || lstrcmpiW(kind, L"Button") == 0;
        const bool field = lstrcmpiW(kind, L"Edit") == 0 || lstrcmpiW(kind, L"ComboBox") == 0;
        if ((label && !text.empty() && (need.right > room.right || need.bottom > room.bottom)) ||
            (field && need.bottom > room.bottom))
            cut.push_back(std::wstring(kind) + L" \"" + text + L"\"");
    }
    return cut;
}

// At each resolution the window is given (the screen's at the start, a
// monitor's after a move: WM_DPICHANGED) its fonts scale and no label,
// button or field cuts its text.
TEST(ConvKitWin32, LaysItselfOutForTheScreensResolution) {
    Folders folders;
    PrivateProfile profile((folders.root / "program" / "TAV.ini").string());
    ConvKitWin32 w(profile, (folders.root / "firmware").string(), std::string());
    ASSERT_TRUE(w.Create(GetModuleHandleW(nullptr)));
    HWND h = w.hwnd();
    HWND preview = GetDlgItem(h, IdPreview);
    HWND convert = GetDlgItem(h, IdConvert);
    const int startDpi = win32::WindowDpi(h);
    const int em = EmOf(convert), previewEm = EmOf(preview);
    EXPECT_EQ(CutTexts(h), std::vector<std::wstring>{});
    for (const int dpi : {192, 144, 96}) {
        SCOPED_TRACE(dpi);
        RECT suggested{10, 10, 10 + MulDiv(1100, dpi, 96), 10 + MulDiv(400, dpi, 96)};
        SendMessageW(h, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
        EXPECT_NEAR(EmOf(convert), MulDiv(em, dpi, startDpi), 1);
        EXPECT_NEAR(EmOf(preview), MulDiv(previewEm, dpi, startDpi), 1);
        EXPECT_EQ(CutTexts(h), std::vector<std::wstring>{});
    }
}

// A file list as the shell hands a drop to the window.
HGLOBAL DropOf(const std::wstring& path) {
    const SIZE_T size = sizeof(DROPFILES) + (path.size() + 2) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, size);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    path.copy(reinterpret_cast<wchar_t*>(drop + 1), path.size());
    GlobalUnlock(memory);
    return memory;
}

TEST(ConvKitWin32, BadRecordShowsTheReason) {
    Folders folders;
    const fs::path good = folders.root / "good.hex";
    ASSERT_TRUE(RunProgram(kFwgen, L"--blocks 1 --out \"" + good.wstring() + L"\""));
    std::string text = ReadBytes(good);
    std::size_t at = 0;
    for (int line = 0; line < 4; ++line) at = text.find('\n', at) + 1;  // end of line 4
    char& digit = text[at - 3];                                         // its checksum's last digit
    digit = digit == '0' ? '1' : '0';
    const fs::path bad = folders.root / "bad.hex";
    std::ofstream(bad, std::ios::binary) << text;

    PrivateProfile profile((folders.root / "program" / "TAV.ini").string());
    ConvKitWin32 w(profile, (folders.root / "firmware").string(), bad.string());  // as the first argument
    ASSERT_TRUE(w.Create(GetModuleHandleW(nullptr)));
    HWND h = w.hwnd();
    EXPECT_EQ(TextOf(GetDlgItem(h, IdReason)).rfind(L"line 4 of the HEX file: the record checksum is ", 0),
              0u)
        << ToCore(TextOf(GetDlgItem(h, IdReason)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(h, IdConvert)));

    // A good file dropped on the window takes its place.
    SendMessageW(h, WM_DROPFILES, reinterpret_cast<WPARAM>(DropOf(good.wstring())), 0);
    EXPECT_EQ(TextOf(GetDlgItem(h, IdHexFile)), good.wstring());
    EXPECT_EQ(TextOf(GetDlgItem(h, IdReason)), L"");
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(h, IdConvert)));
}

// File Conv's start of the tool beside the program: the real ConvKit.exe,
// copied into a folder of its own, opens its window with the settings of that
// folder and keeps its values there when it is closed.
TEST(ConvKitWin32, StartsBesideTheProgram) {
    Folders folders;
    const fs::path program = folders.root / "program";
    fs::copy_file(ProgramFolder() / ".." / "src" / "convkit" / "ConvKit.exe", program / "ConvKit.exe");
    std::ofstream(program / "TAV.ini")
        << "[Initialize]\r\nCURRENT_DIR=" << (folders.root / "firmware").string()
        << "\r\n[ConvKit]\r\nFIRM_VERSION=\"4.56\"\r\n";
    ASSERT_TRUE(StartConversionTool(program.string()));
    HWND tool = nullptr;
    for (int i = 0; i < 1000 && tool == nullptr; ++i) {
        tool = FindWindowW(L"ConvKitWindow", nullptr);
        if (tool == nullptr) Sleep(10);
    }
    ASSERT_NE(tool, nullptr);
    // Its output proposal: the last version, in the folder the window lists
    // (WM_GETTEXT: another process's control).
    std::wstring proposal;
    for (int i = 0; i < 500 && proposal.empty(); ++i) {
        wchar_t text[512] = L"";
        HWND output = GetDlgItem(tool, IdOutputFile);
        if (output != nullptr) SendMessageW(output, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text));
        proposal = text;
        if (proposal.empty()) Sleep(10);
    }
    EXPECT_EQ(proposal, (folders.root / "firmware" / "RM310_V4.56.tav").wstring());
    PostMessageW(tool, WM_CLOSE, 0, 0);
    PrivateProfile profile((program / "TAV.ini").string());
    for (int i = 0; i < 500 && profile.ReadString("ConvKit", "CHIP_NAME", "") != "FLASH"; ++i) Sleep(10);
    EXPECT_EQ(profile.ReadString("ConvKit", "CHIP_NAME", ""), "FLASH");
    for (int i = 0; i < 500 && IsWindow(tool); ++i) Sleep(10);
    EXPECT_FALSE(IsWindow(tool));
}

}  // namespace
}  // namespace tav::convkit
