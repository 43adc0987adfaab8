#pragma once
// The main window on Win32 (IDD_TAV_DIALOG): draws what the main dialog's rules
// (window/main_dialog.h) decide and forwards the dialog's events to them.
#include "ui_win32/windows_api.h"

#include <commctrl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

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
    static LRESULT CALLBACK FileListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                         DWORD_PTR data);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnInitDialog();
    void OnCommand(int id, int code);
    void OnPaint();
    void OnBrowse();
    void OnEndSession();
    HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }
    // The controls this window adds within the template's free room, and
    // the tool tips.
    void CreateAddedControls();
    // The status bar: the selected file's full path, else the folder.
    void ShowSelectedPath();
    // The port item's tool tip on one line in the status bar while the
    // drop-down list is open.
    void ShowPortTipInStatusBar();
    // A tool tip's text asked for by the tool-tip control; true when handled.
    bool OnToolTipText(NMTTDISPINFOW& info);
    // The file list's name under the mouse when its column cuts it; empty otherwise.
    std::wstring CutNameAtCursor() const;
    void SetToolText(HWND tool, const std::wstring& text);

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
    void ShowSignatureState(const std::string& state) override;
    void SetPaneText(const std::string& text) override;
    void SetPortItems(const std::vector<ComboItem>& items, int selection) override;
    int PortSelection() const override;
    void SetPortToolTips(const std::vector<std::string>& tips) override;
    void SetConnectedType(const std::string& text) override;
    void SetBaudItems(const std::vector<ComboItem>& items, int selection) override;
    int BaudSelection() const override;
    void ShowMessage(const WriteMessage& message) override;
    bool AskOkCancel(const WriteMessage& message) override;
    void SetProgressRange(int high) override;
    void SetProgress(int position) override;
    void SetWriteStatus(const std::string& text) override;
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
    static constexpr int kSignaturePaneWidth = 280;  // pixels: "Signed by key <16 digits> (name.pub)"
    HWND m_writeStatus = nullptr;                    // one line on the write, below WRITE and the bar
    HWND m_promptStatus = nullptr;                   // the same line in the Writing prompt, below its text
    HWND m_toolTips = nullptr;
    std::wstring m_writeStatusText;
    std::wstring m_folderShown;
    std::wstring m_fileTip;                // the last file-list tip handed out
    int m_tipItem = -1;                    // the file-list item the mouse was last over
    std::vector<std::wstring> m_portTips;  // one per port item
    HFONT m_listFont = nullptr;
    HIMAGELIST m_sortArrows = nullptr;
    std::unique_ptr<CUploadDownload> m_writeDlg;
    // The ends the worker has posted and this thread not yet taken, by token.
    std::mutex m_endedLock;
    std::vector<std::pair<std::uint64_t, WriteThreadOutcome>> m_ended;
};

}  // namespace tav::win32
