#pragma once
// The main window on Win32 (dialog 102): the firmware file list and its
// folder watch, the information pane, the port, baud-rate and connected-type
// controls, WRITE with its worker and Writing prompt, the side commands.
#include "ui_win32/windows_api.h"
#include <commctrl.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/profile.h"
#include "app/run_mode.h"
#include "image/fw_file_info.h"
#include "job/write_job.h"
#include "ports/port_list.h"
#include "protocol/clock.h"
#include "protocol/write_host.h"
#include "serial/comm_device.h"
#include "ui/file_table.h"

namespace tav::win32 {

class CUploadDownload;
class Win32WriteHost;

// What a write's worker talks through: the port device and the clock.
struct WriteLink {
    std::shared_ptr<CommDevice> device;
    std::shared_ptr<Clock> clock;
};
// Makes the link of one write for the device behind the chosen port.
using WriteLinkFactory = std::function<WriteLink(const std::string& devicePath)>;
// The serial port and the steady clock of this machine.
WriteLink MakeSystemWriteLink(const std::string& devicePath);

class CRhoDlg {
public:
    static constexpr UINT_PTR kFolderTimer = 1;
    static constexpr UINT kFolderTimerMs = 2000;
    static constexpr UINT kFolderTimerAfterWriteMs = 1000;

    CRhoDlg();
    ~CRhoDlg();
    CRhoDlg(const CRhoDlg&) = delete;
    CRhoDlg& operator=(const CRhoDlg&) = delete;

    // Runs the dialog modally; returns when it has ended.
    INT_PTR DoModal();
    HWND Handle() const { return m_hWnd; }

    // Set by start-up before DoModal, read back afterwards.
    int m_runMode = Normal;
    int m_comPort = 1;
    int m_baudRate = 38400;
    std::string m_programDir;
    std::string m_firmwareDir;
    std::string m_title;
    Profile* m_settings = nullptr;                 // where Close writes LAST_RESULT
    std::unique_ptr<PortList> m_portList;          // created at initialisation, released by start-up
    std::shared_ptr<PortSources> m_portSources;    // the machine's ports unless set before DoModal
    std::wstring m_screenshot;                     // a picture of the window, then the end
    WriteLinkFactory m_makeLink = MakeSystemWriteLink;

    // The application's name: the program file's name without its extension.
    static std::wstring AppName();
    // A message box owned by the main dialog.
    int ShowBox(const std::wstring& text, const std::wstring& caption, UINT flags);

    // What the write's host does on this thread.
    bool HostPromptShown();
    bool HostClosePrompt();
    void HostSetProgress(int position);
    void HostWriteFinished(WriteResult result);

    // Saves a picture of the window as a BMP file.
    bool SaveScreenshot(const std::wstring& file);

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCommand(int id, int code);
    LRESULT OnNotify(const NMHDR& header);

    // Initialisation.
    void OnInitDialog();
    void ApplyRunModeAndTexts();
    void OnPaint();

    // The file list.
    void InsertItems();
    void BuildFileList();
    void RefreshFileList();
    void ApplySort(int column, int descending);
    void OnColumnClick(int column);
    void ReselectByName(const std::wstring& name);
    void SelectNewestFile();
    void CheckFolderChanges();
    int SelectedIndex() const;
    std::wstring ItemName(int index) const;
    int FindItemByName(const std::wstring& name) const;
    void SelectAndFocus(int index);
    void ScrollBetween(int from, int to);
    void SetHeaderImage(int column, int image);
    void SetStatusText(const std::string& text);
    void SetPaneText(const std::wstring& text);

    // The information pane.
    void OnFileSelected();
    void ShowFileInfo();

    // Port, baud rate, connected type.
    void FillPortCombo();
    void UpdateConnectedType();
    void FillBaudCombo();
    void OnBaudKillFocus();

    // The write.
    void OnWrite();
    void SetWriteControls(bool enabled);
    void OnWorkerEnded(unsigned token, bool quitRequested);
    void JoinWorker();

    // Side commands and ways out.
    void OnBrowse();
    void OnFileConv();
    void OnDump();
    bool ConfirmQuitDuringWrite();
    void OnOK();
    void OnSysClose();
    void EndWithoutResult();

    HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }

    HWND m_hWnd = nullptr;
    HICON m_icon = nullptr;
    HICON m_smallIcon = nullptr;
    HBITMAP m_logo = nullptr;
    HWND m_statusBar = nullptr;
    HFONT m_listFont = nullptr;
    HIMAGELIST m_sortArrows = nullptr;
    UINT_PTR m_timerId = 0;

    FileTable m_files;
    int m_fileCount = 0;
    int m_nextSortDescending = 1;
    int m_shownIndex = -1;
    int m_sortColumn = -1;

    FWFileInfo m_imageRecord;
    WriteJob m_writeJob;
    CUploadDownload* m_writeDlg = nullptr;
    std::unique_ptr<Win32WriteHost> m_host;
    std::thread m_worker;
    unsigned m_writeToken = 0;     // of the write whose end is awaited
    bool m_writeRunning = false;   // a worker runs: the write counts as running
};

}  // namespace tav::win32
