#pragma once
// ConvKit's Win32 window: the same fields, preview and Convert as the Qt
// window, as plain controls over ConversionSession. Control ids are fixed so
// that the window tests work the controls by id.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef LoadString

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "convkit/convkit_session.h"
#include "image/conversion.h"

namespace tav::convkit {

enum ControlId : int {
    IdHexFile = 100,
    IdHexBrowse = 101,
    IdFirstField = 110,  // + the field's number (ConvField)
    IdCeBrowse = 130,
    IdOutputFile = 140,
    IdOutputBrowse = 141,
    IdPreview = 150,
    IdSummary = 151,
    IdReason = 152,
    IdResult = 153,
    IdConvert = 154,
};

inline int FieldId(ConvField field) {
    return IdFirstField + static_cast<int>(field);
}

// Texts between the window (UTF-16) and the core: paths and header texts are
// in the process code page, as the core's file functions open them.
std::wstring FromCore(const std::string& text);
std::string ToCore(const std::wstring& text);

class ConvKitWin32 {
  public:
    ConvKitWin32(Profile& profile, const std::string& firmwareDir, const std::string& hexPath,
                 std::optional<std::uint64_t> seed = std::nullopt);
    ~ConvKitWin32();
    ConvKitWin32(const ConvKitWin32&) = delete;
    ConvKitWin32& operator=(const ConvKitWin32&) = delete;

    // Creates the window (hidden until Show).
    bool Create(HINSTANCE instance);
    void Show(int how);
    HWND hwnd() const { return m_hwnd; }
    const ConversionSession& session() const { return m_session; }

    // Asked before an existing file is replaced; true replaces it. The
    // default shows a question box.
    std::function<bool(const std::wstring& path)> askReplace;

    // Runs the message loop until the window is closed.
    int Run();

    void OpenHexFile(const std::string& path);
    void OnConvert();

  private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    // Sizes the window for `dpi` with its top-left corner at (x, y) and lays
    // the controls out anew.
    void FitTo(int x, int y, int dpi);
    // Places every control and gives it its font at the window's resolution.
    void Layout();
    int Scaled(int pixels) const;
    void OnCommand(int id, int code, HWND control);
    void ShowState(ConvField focus, bool typing);
    void SetText(int id, const std::wstring& text);
    std::wstring Text(int id) const;
    HWND EditOf(ConvField field) const;
    void BrowseHex();
    void BrowseCeFile();
    void BrowseOutput();

    Profile& m_profile;
    ConversionSession m_session;
    HWND m_hwnd = nullptr;
    HFONT m_font = nullptr;
    HFONT m_fixedFont = nullptr;
    struct Placed {
        HWND control;
        RECT at;  // in pixels at 96 dots per inch
    };
    std::vector<Placed> m_placed;
    int m_dpi = 96;
    bool m_updating = false;  // the window itself is changing a control's text
    bool m_resultOk = false;
};

}  // namespace tav::convkit
