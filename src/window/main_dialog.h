#pragma once
// The main dialog's rules without a toolkit: the file list (listing, sort and
// header arrows, reselect by name with the top-row rule, the folder watch),
// the information pane's selection handler, the port and baud-rate lists, the
// WRITE command with its worker, the quit question and the ways out. A front
// end (Qt, Win32) derives its dialog from MainDialog, implements
// MainDialogView to draw, and forwards its events to the handlers here.
// Everything runs on the dialog's thread unless a comment says otherwise.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/run_mode.h"
#include "image/fw_file_info.h"
#include "job/write_job.h"
#include "job/write_preparation.h"
#include "job/write_run.h"
#include "job/write_thread.h"
#include "ports/port_items.h"
#include "ports/port_list.h"
#include "protocol/write_host.h"
#include "records/records_sender.h"
#include "settings/profile.h"
#include "window/dialog_controls.h"
#include "window/dialog_write_host.h"
#include "window/file_table.h"
#include "window/firmware_check.h"
#include "window/records_line.h"
#include "window/write_worker.h"

namespace tav {

// What the dialog's toolkit does for the rules. Nothing here decides.
class MainDialogView {
  public:
    virtual ~MainDialogView() = default;

    // Title, texts and the run mode's buttons.
    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetControlText(int id, const std::string& text) = 0;
    virtual void ShowControl(int id, bool shown) = 0;
    virtual void EnableControl(int id, bool enabled) = 0;

    // The file list (IdFileList).
    virtual int ListWidth() const = 0;  // pixels, of the list's window rectangle
    // Deletes every column and item, then inserts "File" and "Date",
    // left-aligned, `width` pixels each.
    virtual void ResetListColumns(int width) = 0;
    // Deletes every item and inserts these; afterwards nothing is selected
    // and item 0 is the top row.
    virtual void SetListItems(const FileTable& files) = 0;
    // The header's image of a column: -1 none, 0 the up arrow, 1 the down arrow.
    virtual void SetHeaderArrow(int column, int image) = 0;
    virtual int SelectedItem() const = 0;         // first selected item, -1 for none
    virtual int SelectedFocusedItem() const = 0;  // first item both selected and focused, -1
    virtual int TopItem() const = 0;              // first visible item
    // Selects and focuses an item without scrolling the list. The list's
    // selection change follows as for a click (the front end calls
    // OnFileSelected for it).
    virtual void SelectItem(int index) = 0;
    // Scrolls so that `index` is the first visible row, as far as the list can.
    virtual void SetTopItem(int index) = 0;

    virtual void ShowFolder(const std::string& folder) = 0;  // the status bar's pane
    // The status bar's words on the selected file's signature (signed by
    // which key, not signed, altered); a view without them leaves it out.
    virtual void ShowSignatureState(const std::string& text) { (void)text; }
    virtual void SetPaneText(const std::string& text) = 0;  // the information pane (IdInfoPane)

    // The port list (IdComPort), the connected type (IdConnectedType), the baud list
    // (IdBaudRate).
    virtual void SetPortItems(const std::vector<ComboItem>& items, int selection) = 0;
    virtual int PortSelection() const = 0;  // -1 for none
    // The tool tips of the port items, one per item (the device and its
    // adapter). A view without tool tips leaves it out.
    virtual void SetPortToolTips(const std::vector<std::string>& tips) { (void)tips; }
    virtual void SetConnectedType(const std::string& text) = 0;
    virtual void SetBaudItems(const std::vector<ComboItem>& items, int selection) = 0;
    virtual int BaudSelection() const = 0;  // -1 for none

    // Boxes owned by the main dialog; they return when dismissed.
    virtual void ShowMessage(const WriteMessage& message) = 0;
    virtual bool AskOkCancel(const WriteMessage& message) = 0;  // true for OK

    // The write.
    virtual void SetProgressRange(int high) = 0;  // low is 0
    // One line on the write beside the progress bar, within the layout (and,
    // while the radio is awaited, in the Writing prompt): the wait with its
    // countdown, the transfer's numbers, a block sent again, and after the
    // end the last result with its time until the next WRITE. A view
    // without such a line leaves it out.
    virtual void SetWriteStatus(const std::string& text) { (void)text; }
    virtual void SetProgress(int position) = 0;
    virtual void SetFolderTimer(int periodMs) = 0;  // timer 1; 0 stops it
    // Creates the Writing prompt (not shown yet); the worker waits for its window.
    virtual void CreateWritingPrompt() = 0;
    // Runs the prompt modally until the write closes it, then destroys it.
    virtual void RunWritingPrompt() = 0;
    // Destroys a prompt that was never run.
    virtual void DestroyWritingPrompt() = 0;
    // The prompt exists and has its window.
    virtual bool WritingPromptShown() const = 0;
    // Closes the prompt if it is still up (the write closes it, and so does
    // the write's end for one stopped by a quit while synchronising); true
    // when it did.
    virtual bool CloseWritingPrompt() = 0;
    // Called on the worker thread: runs `call` on the dialog's thread and
    // returns when it is done there (how the write reaches this dialog).
    virtual void RunOnDialogThread(const std::function<void()>& call) = 0;
    // Called on the worker thread when a write's body has returned: hands
    // the token and outcome to the dialog's thread, which calls OnWriteEnded.
    virtual void PostWriteEnded(std::uint64_t token, const WriteThreadOutcome& outcome) = 0;

    // Ends the dialog's modal loop (the settings are written by start-up).
    virtual void EndDialog(bool accepted) = 0;
};

class MainDialog {
  public:
    explicit MainDialog(MainDialogView& view) : m_view(view) {}
    virtual ~MainDialog() = default;
    MainDialog(const MainDialog&) = delete;
    MainDialog& operator=(const MainDialog&) = delete;

    // Set by start-up before the dialog runs, read back afterwards.
    int m_runMode = Normal;
    int m_comPort = 1;
    int m_baudRate = 38400;
    std::string m_programDir;
    std::string m_firmwareDir;
    std::string m_settingsDir;  // the settings file's folder: a relative WRITE_LOG starts here
    std::string m_title;
    LogSink m_debugLog;                          // where the writes' log lines go; none: not logged
    Profile* m_settings = nullptr;               // where Close writes LAST_RESULT
    std::string m_writeLogPath;                  // WRITE_LOG, read at initialisation; empty: no write log
    std::shared_ptr<RecordsSender> m_records;    // RECORDS=, read at initialisation; null: no database
    WindowGate m_gate;                           // SIGNATURE=, LINE=, read at initialisation
    std::unique_ptr<PortList> m_portList;        // created at initialisation, released by start-up
    std::shared_ptr<PortSources> m_portSources;  // the machine's ports unless set before initialisation
    // The body of each write's worker (on the worker thread): a run of the
    // write's own on the platform's serial device behind `device` and the
    // steady clock, unless a test puts a scripted radio here before the
    // dialog runs.
    using WriteBody = std::function<WriteThreadOutcome(
        const WriteJob& job, WriteState& state, WriteHost& host, const std::string& device, RunMode runMode)>;
    WriteBody m_writeBody = [](const WriteJob& job, WriteState& state, WriteHost& host,
                               const std::string& device, RunMode runMode) {
        WriteRun run(host, state);
        return RunWriteOnDevice(job, run, device, runMode);
    };
    // The time the last result is stamped with.
    std::function<std::chrono::system_clock::time_point()> m_wallClock = [] {
        return std::chrono::system_clock::now();
    };

    // Initialisation, after the front end has built its controls: the run
    // mode's buttons and texts, the progress bar, the port list and both
    // drop-down lists, the sort flag, timer 1, the file list and the newest file.
    void InitDialogState();
    void ApplyRunModeAndTexts();

    // The file list.
    void BuildFileList();
    void RefreshFileList();
    void ApplySort(int column, int descending);
    void OnColumnClick(int column);
    // Selects the item of that name (whole text, letter case ignored) and
    // scrolls by the difference between its row and that of the item
    // selected before (row 0 when none was). False when there is none.
    bool ReselectByName(const std::string& name);
    void SelectNewestFile();
    void CheckFolderChanges();
    // The item of that name, -1 for none.
    int FindItemByName(const std::string& name) const;
    const FileTable& Files() const { return m_files; }
    int SortColumn() const { return m_sortColumn; }
    int NextSortDescending() const { return m_nextSortDescending; }

    // The information pane.
    void OnFileSelected();
    void ShowFileInfo();
    const std::string& PaneText() const { return m_paneText; }

    // Port, baud rate, connected type.
    // Scans the ports and fills the port list from the scan.
    void FillPortCombo();
    void UpdateConnectedType();
    void FillBaudCombo();
    void OnPortSelChange();
    void OnBaudKillFocus();

    // The side commands: File Conv starts the conversion tool beside the
    // program and never waits for it (a failure shows nothing); Dump is not
    // provided and says so.
    void OnFileConv();
    void OnDump();

    // The write.
    void OnWrite();
    void DisableWriteControls();
    void EnableWriteControls();
    // The host's WriteFinished, on this thread: the prompt gone, controls
    // back, timer 1 at 1000 ms (the write's run has kept the result and
    // settled a cancel before).
    void OnWriteFinished(WriteResult result);
    // The worker's end, on this thread. A late end of an earlier write is ignored.
    void OnWriteEnded(std::uint64_t token, const WriteThreadOutcome& outcome);
    bool WriteRunning() const { return m_worker.Running(); }
    WriteWorker& Worker() { return m_worker; }
    // Cancel on the Writing prompt (its button, Esc, its close box): asks the
    // write to stop; the write closes the prompt when it has noticed.
    void OnPromptCancel();
    // The state of this dialog's writes: the stop request of the running
    // one, how its image was read, its stop bits and the last result.
    OwnedWriteState& WriteStateRecord() { return m_write; }
    const OwnedWriteState& WriteStateRecord() const { return m_write; }

    // Ways out.
    bool ConfirmQuitDuringWrite();
    void OnCloseButton();
    void OnSysClose();
    // SIGTERM or SIGHUP: a running write ends as after a confirmed quit (the
    // end command reaches the radio) and the dialog ends when the worker has
    // finished; without a write the dialog ends at once. LAST_RESULT is not
    // written; start-up writes the settings back.
    void OnTerminate();
    void OnOK();
    void OnCancel();

    // The user's session ends (logoff, shutdown) and the process does not
    // outlive the call: a running write stops as for OnTerminate, `serveWorker`
    // keeps this thread answering the worker until it has finished (within
    // the time the system gives), then start-up's write-back runs at once.
    void OnSessionEnd(const std::function<void()>& serveWorker);
    // Start-up's write-back of the settings (set by start-up; runs once).
    std::function<void()> m_saveSession;

  protected:
    MainDialogView& m_view;

  private:
    void ScanFirmwareDir();
    void InsertItems();
    int ListedCount() const;
    // The name of a listed item; empty for an index outside the list.
    std::string NameAt(int index) const;
    void EndWithoutResult();
    // The steps of WRITE: the request from the chosen file, port and speed
    // (false: nothing to write); the preparation's message (false: the write
    // does not start); the write log's check; the prompt and the worker.
    bool RequestFromControls(WriteRequest& request);
    bool ShowPreparation(const PreparedWrite& prepared);
    bool WriteLogAccepts();
    // The signature policy and the line's pins, before the port opens
    // (false: refused, its box shown); the write's signature is kept for its record.
    bool FirmwareAccepted(const WriteRequest& request);
    void StartWrite(const WriteRequest& request, const PreparedWrite& prepared);
    // The port list's items from the last scan, the chosen port selected.
    void ShowScannedPorts();

    // The folder listing.
    FileTable m_files;
    int m_nextSortDescending = 1;
    int m_shownIndex = -1;
    int m_sortColumn = -1;
    std::string m_paneText;
    bool m_fileConvStarted = false;  // a file that appears from now on is the tool's

    // Port and baud items as last filled.
    PortItems m_portItems;
    BaudItems m_baudItems;

    // The image record and the write.
    FWFileInfo m_imageRecord;
    WriteJob m_writeJob;
    OwnedWriteState m_write;                    // the state of the dialog's writes; outlives the worker
    std::optional<SignatureCheck> m_signature;  // the check of the write being started
    DialogWriteHost m_host{*this, m_view};      // how the worker's write reaches the dialog; outlives it
    WriteWorker m_worker;
    // What became of the current write's record (set by its worker, read
    // once the worker is joined), and how many records waited after the one
    // before it.
    std::shared_ptr<RecordsLine> m_recordsLine = std::make_shared<RecordsLine>();
    // What the last write's result line says of its line trace; empty for none.
    std::shared_ptr<std::string> m_traceLine = std::make_shared<std::string>();
    int m_recordsWaiting = 0;
    bool m_quitPending = false;  // a quit was confirmed, or a signal asked to end
    bool m_ending = false;       // the dialog was told to end: nothing new starts
};

}  // namespace tav
