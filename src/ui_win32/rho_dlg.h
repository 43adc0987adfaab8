#pragma once
// The main window on Win32 (dialog 102): draws what the main dialog's rules
// (window/main_dialog.h) decide and forwards the dialog's events to them.
#include "ui_win32/windows_api.h"

#include <commctrl.h>

#include <memory>
#include <string>

#include "window/main_dialog.h"

namespace tav::win32 {

class CUploadDownload;

class CRhoDlg : public MainDialog, private MainDialogView {
  public:
    static constexpr UINT_PTR kFolderTimer = 1;

    CRhoDlg();
    ~CRhoDlg() override;

    // Runs the dialog modally; returns when it has ended.
    INT_PTR DoModal();
    HWND Handle() const { return m_hWnd; }

    std::wstring m_screenshot;  // a picture of the window after initialisation, then the end

    // The application's name: the program file's name without its extension.
    static std::wstring AppName();

    // Saves a picture of the window as a BMP file.
    bool SaveScreenshot(const std::wstring& file);

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnCommand(int id, int code);
    void OnPaint();
    void OnBrowse();
    void OnEndSession();
    HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }

    // MainDialogView.
    void SetTitle(const std::string& title) override;
    void SetControlText(int id, const std::string& text) override;
    void ShowControl(int id, bool shown) override;
    void EnableControl(int id, bool enabled) override;
    int ListWidth() const override;
    void ResetListColumns(int width) override;
    void SetListItems(const FileTable& files) override;
    void SetHeaderArrow(int column, int image) override;
    int SelectedItem() const override;
    int SelectedFocusedItem() const override;
    int TopItem() const override;
    void SelectItem(int index) override;
    void SetTopItem(int index) override;
    void ShowFolder(const std::string& folder) override;
    void SetPaneText(const std::string& text) override;
    void SetPortItems(const std::vector<ComboItem>& items, int selection) override;
    int PortSelection() const override;
    void SetConnectedType(const std::string& text) override;
    void SetBaudItems(const std::vector<ComboItem>& items, int selection) override;
    int BaudSelection() const override;
    void ShowMessage(const WriteMessage& message) override;
    bool AskOkCancel(const WriteMessage& message) override;
    void SetProgressRange(int high) override;
    void SetProgress(int position) override;
    void SetFolderTimer(int periodMs) override;
    void CreateWritingPrompt() override;
    void RunWritingPrompt() override;
    void DestroyWritingPrompt() override;
    bool WritingPromptShown() const override;
    bool CloseWritingPrompt() override;
    void RunOnDialogThread(const std::function<void()>& call) override;
    void PostWriteEnded(std::uint64_t token, const WriteThreadOutcome& outcome) override;
    void EndDialog(bool accepted) override;

    HWND m_hWnd = nullptr;
    HICON m_icon = nullptr;
    HICON m_smallIcon = nullptr;
    HBITMAP m_logo = nullptr;
    HWND m_statusBar = nullptr;
    HFONT m_listFont = nullptr;
    HIMAGELIST m_sortArrows = nullptr;
    std::unique_ptr<CUploadDownload> m_writeDlg;
};

}  // namespace tav::win32
