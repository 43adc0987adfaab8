// Works TAV.exe from outside, as a user would: waits for its main window and
// a file shown in the pane, presses WRITE, answers every message box with OK
// (printing its caption and text), and when the write is over presses Close.
// Exit status 0 when "Writing Complete." was shown and the program ended.
//
//   drive-window.exe [seconds] [--shots PREFIX] [--cancel-wait]
//   drive-window.exe [seconds] --convkit [--shots PREFIX]
//   drive-window.exe [seconds] --password [--shots PREFIX]
//   drive-window.exe [seconds] --installer
//
// --convkit works ConvKit.exe instead: waits for its window with a HEX file
// read, presses Convert with the fields as they are, prints the result line
// and closes the window. Exit status 0 when the result says "Written: ".
// --password waits for TAV.exe's Password dialog, says where it is on the
// screen (the picture "password" is the whole screen), presses Cancel and
// closes the main window that follows.
// --installer works the installer's pages: prints the title and the texts of
// each page (the folder page, then the finished one), presses Install (or
// Next) and at the end Close. Exit status 0 when the installer ended.
//
// --shots saves pictures of the screen under the window (boxes over it
// included) as PREFIX-KIND.bmp: "retry" (the line says a block is sent
// again), "progress" (the bar past half), "box-CAPTION" (each box before it
// is answered) and "result" (the last result below the bar). --cancel-wait
// takes "wait" (the Writing prompt counting down) and then presses the
// prompt's Cancel; the exit status is then 0 when the program ended.
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "convkit/convkit_win32.h"
#include "ui_win32/bitmap_file.h"
#include "ui_win32/resource.h"

namespace {

constexpr int kMessageBoxText = 0xFFFF;

std::wstring Text(HWND window) {
    wchar_t buffer[4096] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 2000,
                        nullptr);
    return buffer;
}

std::string Utf8(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        if (c == L'\r') continue;
        out += c == L'\n' ? ' ' : static_cast<char>(c < 128 ? c : '?');
    }
    return out;
}

bool IsDialog(HWND hwnd) {
    wchar_t name[32] = {};
    GetClassNameW(hwnd, name, 32);
    return std::wstring(name) == L"#32770";
}

// The visible dialogs of a process (every one, for pid 0).
std::vector<HWND> Dialogs(DWORD pid) {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{pid, {}};
    EnumWindows(
        [](HWND hwnd, LPARAM data) {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(hwnd, &owner);
            if ((s.pid == 0 || owner == s.pid) && IsWindowVisible(hwnd) && IsDialog(hwnd))
                s.found.push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void Click(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// The screen's pixels under `window`'s frame, as a 24-bit BMP file.
bool SaveScreenUnder(HWND window, const std::string& file) {
    RECT frame{};
    if (!GetWindowRect(window, &frame)) return false;
    HDC screen = GetDC(nullptr);
    const bool saved =
        tav::win32::SaveBitmapFile(screen, frame.left, frame.top, frame.right - frame.left,
                                   frame.bottom - frame.top, std::wstring(file.begin(), file.end()));
    ReleaseDC(nullptr, screen);
    return saved;
}

// Takes each kind of picture once, after the window has had time to paint.
class Shots {
  public:
    explicit Shots(std::string prefix) : m_prefix(std::move(prefix)) {}
    bool On() const { return !m_prefix.empty(); }
    void Take(HWND window, const std::string& kind, DWORD settleMs = 150) {
        if (!On() || std::find(m_taken.begin(), m_taken.end(), kind) != m_taken.end()) return;
        m_taken.push_back(kind);
        Sleep(settleMs);
        const std::string file = m_prefix + "-" + kind + ".bmp";
        std::printf("shot: %s%s\n", file.c_str(), SaveScreenUnder(window, file) ? "" : " (FAILED)");
        std::fflush(stdout);
    }
    bool Taken(const std::string& kind) const {
        return std::find(m_taken.begin(), m_taken.end(), kind) != m_taken.end();
    }

  private:
    std::string m_prefix;
    std::vector<std::string> m_taken;
};

// ConvKit.exe: Convert with the fields untouched, then the window's close.
int DriveConvKit(const std::chrono::steady_clock::time_point deadline, Shots& shots) {
    namespace ck = tav::convkit;
    auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
    HWND tool = nullptr;
    while (tool == nullptr && !late()) {
        tool = FindWindowW(L"ConvKitWindow", nullptr);
        if (tool == nullptr) Sleep(50);
    }
    if (tool == nullptr) {
        std::puts("FAIL: no ConvKit window");
        return 1;
    }
    // The window exists before its controls do, and takes commands once it
    // is shown (its message loop runs).
    HWND convert = nullptr;
    while ((convert = GetDlgItem(tool, ck::IdConvert)) == nullptr || !IsWindowEnabled(convert) ||
           !IsWindowVisible(tool)) {
        if (late()) break;
        Sleep(50);
    }
    Sleep(500);
    std::printf("product code: \"%s\"\nreason: %s\n",
                Utf8(Text(GetDlgItem(tool, ck::FieldId(tav::ConvField::ProductCode)))).c_str(),
                Utf8(Text(GetDlgItem(tool, ck::IdReason))).c_str());
    shots.Take(tool, "convkit", 300);
    PostMessageW(tool, WM_COMMAND, MAKEWPARAM(ck::IdConvert, BN_CLICKED), reinterpret_cast<LPARAM>(convert));
    std::wstring result;
    while (result.empty() && !late()) {
        result = Text(GetDlgItem(tool, ck::IdResult));
        if (result.empty()) Sleep(50);
    }
    std::printf("result: %s\n", Utf8(result).c_str());
    PostMessageW(tool, WM_CLOSE, 0, 0);
    while (IsWindow(tool) && !late()) Sleep(50);
    if (IsWindow(tool)) {
        std::puts("FAIL: ConvKit did not end after its close");
        return 1;
    }
    return result.rfind(L"Written: ", 0) == 0 ? 0 : 1;
}

// TAV.exe's Password dialog at start-up: where it opens, then Cancel and Close.
int DrivePassword(const std::chrono::steady_clock::time_point deadline, Shots& shots) {
    auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
    HWND password = nullptr;
    while (password == nullptr && !late()) {
        for (HWND hwnd : Dialogs(0))
            if (GetDlgItem(hwnd, IDC_ACCESS_CODE) != nullptr) password = hwnd;
        if (password == nullptr) Sleep(50);
    }
    if (password == nullptr) {
        std::puts("FAIL: no Password dialog");
        return 1;
    }
    RECT frame{};
    GetWindowRect(password, &frame);
    std::printf("password: %ld,%ld %ldx%ld on a screen of %dx%d\n", frame.left, frame.top,
                frame.right - frame.left, frame.bottom - frame.top, GetSystemMetrics(SM_CXSCREEN),
                GetSystemMetrics(SM_CYSCREEN));
    shots.Take(GetDesktopWindow(), "password", 300);
    DWORD pid = 0;
    GetWindowThreadProcessId(password, &pid);
    Click(password, IDCANCEL);
    HWND main = nullptr;
    while (main == nullptr && !late()) {
        for (HWND hwnd : Dialogs(pid))
            if (GetDlgItem(hwnd, IDC_FILE_LIST) != nullptr) main = hwnd;
        if (main == nullptr) Sleep(50);
    }
    if (main != nullptr) Click(main, IDC_CLOSE);
    while (main != nullptr && IsWindow(main) && !late()) Sleep(50);
    return main != nullptr && !IsWindow(main) ? 0 : 1;
}

// The installer: each page's texts, then its default button.
int DriveInstaller(const std::chrono::steady_clock::time_point deadline) {
    auto late = [&] { return std::chrono::steady_clock::now() > deadline; };
    HWND setup = nullptr;
    while (setup == nullptr && !late()) {
        for (HWND hwnd : Dialogs(0))
            if (Text(hwnd).find(L" Setup") != std::wstring::npos) setup = hwnd;
        if (setup == nullptr) Sleep(50);
    }
    if (setup == nullptr) {
        std::puts("FAIL: no installer window");
        return 1;
    }
    std::printf("title: %s\n", Utf8(Text(setup)).c_str());
    std::string shown;
    for (int page = 0; IsWindow(setup) && !late(); Sleep(200)) {
        HWND next = GetDlgItem(setup, IDOK);
        if (!IsWindowEnabled(next)) continue;  // installing
        std::string texts;
        EnumChildWindows(
            setup,
            [](HWND child, LPARAM data) {
                const std::wstring text = Text(child);
                if (IsWindowVisible(child) && !text.empty())
                    *reinterpret_cast<std::string*>(data) += "  " + Utf8(text) + "\n";
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&texts));
        if (texts == shown) continue;  // the same page as before the press
        shown = texts;
        std::printf("page %d:\n%s", ++page, texts.c_str());
        std::fflush(stdout);
        Click(setup, IDOK);
    }
    return IsWindow(setup) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    std::string shotPrefix;
    bool cancelWait = false;
    bool convKit = false;
    bool password = false;
    bool installer = false;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--shots" && i + 1 < argc) shotPrefix = argv[++i];
        if (arg == "--cancel-wait") cancelWait = true;
        if (arg == "--convkit") convKit = true;
        if (arg == "--password") password = true;
        if (arg == "--installer") installer = true;
    }
    Shots shots(shotPrefix);
    bool cancelled = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    if (convKit) return DriveConvKit(deadline, shots);
    if (password) return DrivePassword(deadline, shots);
    if (installer) return DriveInstaller(deadline);
    auto late = [&] { return std::chrono::steady_clock::now() > deadline; };

    HWND main = nullptr;
    DWORD pid = 0;
    while (main == nullptr && !late()) {
        for (HWND hwnd : Dialogs(0)) {
            if (GetDlgItem(hwnd, IDC_FILE_LIST) != nullptr && Text(hwnd).rfind(L"TAV ", 0) == 0) main = hwnd;
        }
        if (main == nullptr) Sleep(50);
    }
    if (main == nullptr) {
        std::puts("FAIL: no TAV window");
        return 1;
    }
    GetWindowThreadProcessId(main, &pid);
    while (Text(GetDlgItem(main, IDC_INFO_PANE)).empty() && !late()) Sleep(50);
    std::printf("window: %s\nport: %s (%s), baud: %s\n", Utf8(Text(main)).c_str(),
                Utf8(Text(GetDlgItem(main, IDC_COM_PORT))).c_str(),
                Utf8(Text(GetDlgItem(main, IDC_CONNECTED_TYPE))).c_str(),
                Utf8(Text(GetDlgItem(main, IDC_BAUD_RATE))).c_str());
    std::printf("pane:\n%s\n", Utf8(Text(GetDlgItem(main, IDC_INFO_PANE))).c_str());

    Click(main, IDC_WRITE);
    bool complete = false;
    bool promptSeen = false;
    int boxes = 0;
    while (!late()) {
        bool open = false;
        for (HWND hwnd : Dialogs(pid)) {
            if (hwnd == main) continue;
            open = true;
            if (GetDlgItem(hwnd, IDC_WRITING_TEXT) != nullptr) {
                if (!promptSeen)
                    std::printf("prompt: %s\n", Utf8(Text(GetDlgItem(hwnd, IDC_WRITING_TEXT))).c_str());
                promptSeen = true;
                // A few seconds into the countdown.
                if (cancelWait && !shots.Taken("wait") && !Text(GetDlgItem(hwnd, IDC_WRITING_STATUS)).empty())
                    shots.Take(main, "wait", 2500);
                if (cancelWait && shots.Taken("wait") && !cancelled) {
                    Click(hwnd, IDCANCEL);
                    cancelled = true;
                }
            } else if (GetDlgItem(hwnd, kMessageBoxText) != nullptr) {
                const std::wstring text = Text(GetDlgItem(hwnd, kMessageBoxText));
                std::printf("box: [%s] %s\n", Utf8(Text(hwnd)).c_str(), Utf8(text).c_str());
                shots.Take(main, "box-" + Utf8(Text(hwnd)), 300);
                if (text.find(L"Writing Complete.") != std::wstring::npos) complete = true;
                ++boxes;
                PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
                Sleep(200);
            }
        }
        if (!open && (boxes > 0 || cancelled) && IsWindowEnabled(GetDlgItem(main, IDC_WRITE))) break;
        if (shots.On()) {
            // The line below the bar: a block sent again, then past half way.
            const std::wstring line = Text(GetDlgItem(main, IDC_WRITE_STATUS));
            HWND bar = GetDlgItem(main, IDC_PROGRESS);
            const LRESULT high = SendMessageW(bar, PBM_GETRANGE, FALSE, 0);
            if (line.find(L", try ") != std::wstring::npos) shots.Take(main, "retry", 40);
            if (line.rfind(L"block ", 0) == 0 && high > 0 && 2 * SendMessageW(bar, PBM_GETPOS, 0, 0) >= high)
                shots.Take(main, "progress", 40);
            Sleep(10);
        } else {
            Sleep(50);
        }
    }
    if (shots.On()) {
        while (Text(GetDlgItem(main, IDC_WRITE_STATUS)).rfind(L"Last write", 0) != 0 && !late()) Sleep(50);
        shots.Take(main, "result", 300);
    }
    Click(main, IDC_CLOSE);
    while (IsWindow(main) && !late()) Sleep(50);
    if (IsWindow(main)) {
        std::puts("FAIL: the window did not end after Close");
        return 1;
    }
    if (cancelWait) return 0;
    if (!complete) std::puts("FAIL: no \"Writing Complete.\"");
    return complete ? 0 : 1;
}
