#pragma once
// Texts between the core (UTF-8; header fields as single bytes) and the wide
// Win32 calls.
#include "ui_win32/windows_api.h"

#include <string>

namespace tav::win32 {

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);
// Each byte one character: the information pane's header texts, whose
// frame lines up only when every byte takes one column.
std::wstring WidenBytes(const std::string& bytes);
// Line feeds as the static controls break lines: "\r\n".
std::wstring WithCrLf(const std::wstring& text);

// The text of a window or control.
std::wstring WindowText(HWND window);
std::wstring ControlText(HWND dialog, int id);

}  // namespace tav::win32
