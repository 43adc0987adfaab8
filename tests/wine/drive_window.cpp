// Works TAV.exe from outside, as a user would: waits for its main window and
// a file shown in the pane, presses WRITE, answers every message box with OK
// (printing its caption and text), and when the write is over presses Close.
// Exit status 0 when "Writing Complete." was shown and the program ended.
//
//   drive-window.exe [seconds]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 120;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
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
            } else if (GetDlgItem(hwnd, kMessageBoxText) != nullptr) {
                const std::wstring text = Text(GetDlgItem(hwnd, kMessageBoxText));
                std::printf("box: [%s] %s\n", Utf8(Text(hwnd)).c_str(), Utf8(text).c_str());
                if (text.find(L"Writing Complete.") != std::wstring::npos) complete = true;
                ++boxes;
                PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
                Sleep(200);
            }
        }
        if (!open && boxes > 0 && IsWindowEnabled(GetDlgItem(main, IDC_WRITE))) break;
        Sleep(50);
    }
    Click(main, IDC_CLOSE);
    while (IsWindow(main) && !late()) Sleep(50);
    if (IsWindow(main)) {
        std::puts("FAIL: the window did not end after Close");
        return 1;
    }
    if (!complete) std::puts("FAIL: no \"Writing Complete.\"");
    return complete ? 0 : 1;
}
