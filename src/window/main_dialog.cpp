#include "window/main_dialog.h"

#include <algorithm>
#include <chrono>

#include "app/ascii_text.h"
#include "app/path_join.h"
#include "app/process_control.h"
#include "app/string_table.h"
#include "image/info_pane.h"
#include "job/write_progress.h"
#include "job/write_report.h"
#include "job/write_trace.h"
#include "ports/port_sources.h"
#include "protocol/error_kind.h"
#include "records/keep_write.h"
#include "records/outbox.h"
#include "records/write_log.h"
#include "settings/settings.h"
#include "window/port_recheck.h"
#include "window/port_tooltip.h"

namespace tav {

namespace {

bool SameItems(const std::vector<ComboItem>& a, const std::vector<ComboItem>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ComboItem& x, const ComboItem& y) {
        return x.text == y.text && x.data == y.data && x.device == y.device;
    });
}

}  // namespace

// ---------------------------------------------------------------------------
// Initialisation

void MainDialog::InitDialogState() {
    if (m_settings != nullptr)
        m_writeLogPath = ReadWriteLogPath(*m_settings, m_settingsDir.empty() ? m_programDir : m_settingsDir);
    if (m_settings != nullptr) m_records = RecordsFromSettings(*m_settings, m_settingsDir, m_programDir);
    if (m_settings != nullptr) {
        m_gate =
            WindowGateSettings(*m_settings, OutboxPath(m_settingsDir.empty() ? m_programDir : m_settingsDir));
        if (!m_gate.problem.empty()) m_host.DebugOutput(m_gate.problem + "\n");
    }
    ApplyRunModeAndTexts();
    m_view.SetProgress(0);
    if (!m_portSources) m_portSources = MakeSystemPortSources();
    m_portList = std::make_unique<PortList>(static_cast<RunMode>(m_runMode), m_portSources);
    FillPortCombo();
    FillBaudCombo();
    m_nextSortDescending = 1;
    m_view.SetFolderTimer(kFolderTimerMs);
    BuildFileList();
    SelectNewestFile();
}

void MainDialog::ApplyRunModeAndTexts() {
    const RunModeControls controls = ControlsForRunMode(m_runMode);
    m_view.EnableControl(IdFileConv, controls.fileConv);
    m_view.ShowControl(IdFileConv, controls.fileConv);
    m_view.EnableControl(IdDump, controls.dump);
    m_view.ShowControl(IdDump, controls.dump);
    m_title += controls.titleSuffix;
    m_view.SetTitle(m_title);
    for (const ControlText& t : ControlTexts()) m_view.SetControlText(t.id, LoadString(t.text));
}

// ---------------------------------------------------------------------------
// The file list

void MainDialog::InsertItems() {
    m_view.SetListItems(m_files);
}

int MainDialog::ListedCount() const {
    return static_cast<int>(m_files.size());
}

std::string MainDialog::NameAt(int index) const {
    return index >= 0 && index < ListedCount() ? m_files[static_cast<std::size_t>(index)].name
                                               : std::string();
}

void MainDialog::ScanFirmwareDir() {
    if (ScanFolder(PathFromUtf8(m_firmwareDir), m_runMode, m_files) == -1) {
        // A folder that cannot be searched gives way to the program's folder
        // (and lists nothing when that one cannot be searched either).
        m_firmwareDir = m_programDir;
        ScanFolder(PathFromUtf8(m_firmwareDir), m_runMode, m_files);
    }
}

void MainDialog::BuildFileList() {
    ScanFirmwareDir();
    m_view.ResetListColumns(m_view.ListWidth() / 2 - (ListedCount() < 10 ? 2 : 10));
    m_view.SetHeaderArrow(0, -1);
    m_view.SetHeaderArrow(1, -1);
    InsertItems();
    m_shownIndex = -1;
    m_view.ShowFolder(m_firmwareDir);
    m_paneText.clear();
    m_view.SetPaneText(m_paneText);
}

void MainDialog::RefreshFileList() {
    ScanFirmwareDir();
    InsertItems();
    m_shownIndex = -1;
    if (m_sortColumn == 0 || m_sortColumn == 1) {
        m_nextSortDescending ^= 1;
        ApplySort(m_sortColumn, m_nextSortDescending);
        m_nextSortDescending ^= 1;
    }
    m_view.ShowFolder(m_firmwareDir);
    m_paneText.clear();
    m_view.SetPaneText(m_paneText);
}

void MainDialog::ApplySort(int column, int descending) {
    if (m_files.empty()) return;
    SortFileTable(m_files, 0, ListedCount() - 1, column, descending);
    InsertItems();
    m_view.SetHeaderArrow(0, -1);
    m_view.SetHeaderArrow(1, -1);
    m_view.SetHeaderArrow(column, m_nextSortDescending);
    m_sortColumn = column;
}

int MainDialog::FindItemByName(const std::string& name) const {
    for (int i = 0; i < ListedCount(); ++i)
        if (EqualNoCase(m_files[static_cast<std::size_t>(i)].name, name)) return i;
    return -1;
}

void MainDialog::OnColumnClick(int column) {
    const std::string name = NameAt(m_view.SelectedItem());
    ApplySort(column, m_nextSortDescending);
    if (!name.empty()) ReselectByName(name);
    m_nextSortDescending ^= 1;
}

bool MainDialog::ReselectByName(const std::string& name) {
    const int selected = m_view.SelectedItem();
    const int prev = selected < 0 ? 0 : selected;
    const int found = FindItemByName(name);
    if (found < 0) return false;
    // The top row is taken before the selection: selecting never scrolls.
    const int top = m_view.TopItem();
    m_view.SelectItem(found);
    m_view.SetTopItem(std::max(0, top + (found - prev)));
    return true;
}

void MainDialog::SelectNewestFile() {
    if (m_files.empty()) return;
    FileTable copy = m_files;
    SortFileTable(copy, 0, ListedCount() - 1, SortByDate, 1);
    const int found = FindItemByName(copy[0].name);
    if (found < 0) return;
    const int top = m_view.TopItem();
    m_view.SelectItem(found);
    m_view.SetTopItem(top + found);
}

void MainDialog::CheckFolderChanges() {
    const int shownDirection = m_nextSortDescending ? 0 : 1;
    FileTable fresh;
    const int n = ScanFolder(PathFromUtf8(m_firmwareDir), m_runMode, fresh);
    if (n != -1) {
        if (m_sortColumn == 0 || m_sortColumn == 1)
            SortFileTable(fresh, 0, n - 1, m_sortColumn, shownDirection);
        if (fresh == m_files) return;
    }
    const std::string paneText = m_paneText;
    const std::string name = NameAt(m_view.SelectedFocusedItem());
    const int top = m_view.TopItem();
    const FileTable before = m_files;
    RefreshFileList();
    // Once File Conv has started the tool, a file that appears is the one it
    // wrote: it becomes the selection.
    if (m_fileConvStarted) {
        for (const FileEntry& file : m_files) {
            const bool isNew = std::none_of(before.begin(), before.end(), [&](const FileEntry& old) {
                return EqualNoCase(old.name, file.name);
            });
            if (isNew && ReselectByName(file.name)) return;
        }
    }
    // The selected file stays selected: one shown in the pane, or a HEX
    // file, which shows nothing there.
    if (paneText.empty() && !IsHexFile(name)) return;
    const int found = FindItemByName(name);
    if (found < 0) return;
    m_view.SelectItem(found);
    m_view.SetTopItem(top);
}

// ---------------------------------------------------------------------------
// The information pane

void MainDialog::OnFileSelected() {
    const int sel = m_view.SelectedItem();
    if (sel < 0 || sel == m_shownIndex || sel >= ListedCount()) return;
    const std::string path = FirmwarePath(m_firmwareDir, m_files[static_cast<std::size_t>(sel)].name);
    m_view.ShowSignatureState(FileSignatureText(path, m_gate.settings));
    if (IsHexFile(path)) {
        m_paneText.clear();
        m_view.SetPaneText(m_paneText);
        m_shownIndex = sel;
        return;
    }
    const int result = m_imageRecord.LoadContainerHeader(path);
    // Taken before any box: a folder refresh while the box is open resets it.
    m_shownIndex = sel;
    if (result == kLoadOk) {
        ShowFileInfo();
    } else {
        m_paneText.clear();
        m_view.SetPaneText(m_paneText);
        WriteMessage box{LoadString(result == kLoadFormatError ? str::FormatError : str::CannotOpen),
                         Caption::Error, Icon::Warning};
        if (const std::string detail = m_imageRecord.LoadFailureDetail(); !detail.empty())
            box.text += "\n" + detail;
        m_view.ShowMessage(box);
    }
    FillBaudCombo();
}

void MainDialog::ShowFileInfo() {
    m_paneText = BuildInfoPaneText(m_imageRecord.m_contents, static_cast<RunMode>(m_runMode));
    m_view.SetPaneText(m_paneText);
}

// ---------------------------------------------------------------------------
// Port, baud rate, connected type

void MainDialog::FillPortCombo() {
    m_portList->Scan();
    ShowScannedPorts();
}

void MainDialog::ShowScannedPorts() {
    m_portItems = BuildPortItems(*m_portList, m_comPort);
    m_view.SetPortItems(m_portItems.items, m_portItems.selection);
    std::vector<std::string> tips;
    for (const ComboItem& item : m_portItems.items) {
        const AdapterInfo adapter = m_portItems.notFound || item.device.empty()
                                        ? AdapterInfo{}
                                        : ReadPortAdapter(*m_portSources, item.data, item.device);
        tips.push_back(m_portItems.notFound ? std::string() : PortToolTipText(item.device, adapter));
    }
    m_view.SetPortToolTips(tips);
    m_comPort = m_portItems.comPort;
    UpdateConnectedType();
}

void MainDialog::UpdateConnectedType() {
    const int sel = m_view.PortSelection();
    const bool valid = sel >= 0 && sel < static_cast<int>(m_portItems.items.size());
    const std::string shown = valid ? m_portItems.items[static_cast<std::size_t>(sel)].text : std::string();
    if (valid && !m_portItems.notFound) m_comPort = m_portItems.items[static_cast<std::size_t>(sel)].data;
    m_view.SetConnectedType(ConnectedTypeText(*m_portList, shown, valid ? sel : -1));
}

void MainDialog::FillBaudCombo() {
    m_baudItems = BuildBaudItems(*m_portList, m_view.PortSelection(), m_baudRate);
    m_view.SetBaudItems(m_baudItems.items, m_baudItems.selection);
    m_baudRate = m_baudItems.baudRate;
}

void MainDialog::OnPortSelChange() {
    UpdateConnectedType();
    FillBaudCombo();
}

void MainDialog::OnBaudKillFocus() {
    const int sel = m_view.BaudSelection();
    if (sel >= 0 && sel < static_cast<int>(m_baudItems.items.size()))
        m_baudRate = m_baudItems.items[static_cast<std::size_t>(sel)].data;
}

// ---------------------------------------------------------------------------
// Side commands

void MainDialog::OnFileConv() {
    if (StartConversionTool(m_programDir)) m_fileConvStarted = true;
}

void MainDialog::OnDump() {
    m_view.ShowMessage(WriteMessage{"not provided", Caption::AppName, Icon::Warning});
}

// ---------------------------------------------------------------------------
// The write

void MainDialog::OnWrite() {
    // The program is on its way out (a quit confirmed or a signal taken in
    // the gap between a write's end and its end message, or the dialog ended
    // while a box of this command was open): no further write.
    if (m_quitPending || m_ending) return;
    m_write.stopRequest.store(StopGoOn);
    // Until a write finishes, the last one did not: a WRITE refused before
    // its worker starts (a pulled cable, a file without blocks, a checksum)
    // leaves LAST_RESULT at 0, not at the result of the write before it.
    m_write.lastResult.store(false);
    m_view.SetProgress(0);
    m_view.SetWriteStatus(std::string());

    WriteRequest request;
    if (!RequestFromControls(request)) return;
    WriteHost& host = m_host;
    const PreparedWrite prepared =
        PrepareWrite(m_imageRecord, request, [&host](const std::string& line) { host.DebugOutput(line); });
    if (!ShowPreparation(prepared)) return;
    if (!WriteLogAccepts()) return;
    if (!FirmwareAccepted(request)) return;
    StartWrite(request, prepared);
}

bool MainDialog::FirmwareAccepted(const WriteRequest& request) {
    m_signature.reset();
    if (m_gate.blocksWrites) {
        m_view.ShowMessage(WriteMessage{m_gate.problem, Caption::Error, Icon::Warning});
        return false;
    }
    const GateResult result = CheckFirmware(
        GateFileOf(m_imageRecord, request.path, !m_gate.settings.line.empty()), m_gate.settings);
    for (const std::string& notice : result.notices) m_host.DebugOutput(notice + "\n");
    if (result.refused) {
        m_view.ShowMessage(WriteMessage{result.refusal, Caption::Error, Icon::Warning});
        return false;
    }
    m_signature = result.signature;
    if (m_signature && m_signature->status != SignatureStatus::Trusted)
        m_view.ShowSignatureState(SignatureStateText(*m_signature) +
                                  ": written all the same (SIGNATURE=warn)");
    return true;
}

bool MainDialog::RequestFromControls(WriteRequest& request) {
    // Without a selected port item there is neither a port nor a cable.
    const int portSel = m_view.PortSelection();
    if (portSel < 0 || portSel >= static_cast<int>(m_portItems.items.size())) return false;
    m_comPort = m_portItems.items[static_cast<std::size_t>(portSel)].data;
    const int baudSel = m_view.BaudSelection();
    const int baudRate = baudSel >= 0 && baudSel < static_cast<int>(m_baudItems.items.size())
                             ? m_baudItems.items[static_cast<std::size_t>(baudSel)].data
                             : 0;
    if (baudRate == 0) return false;
    m_baudRate = baudRate;

    const int selected = m_view.SelectedItem();
    if (selected >= 0 && selected < ListedCount())
        request.path = FirmwarePath(m_firmwareDir, m_files[static_cast<std::size_t>(selected)].name);
    request.portNumber = m_comPort;
    request.device = m_portItems.items[static_cast<std::size_t>(portSel)].device;
    int cableType = m_portList->Entry(portSel).cableType;
    if (!m_portItems.notFound) {
        // The chosen number as the machine has it now: a re-plugged cable is
        // written through its new device, a pulled one is not written at all.
        const PortRecheck now = RecheckPort(*m_portList, m_comPort, request.device);
        if (now.state == PortRecheck::State::Gone) {
            m_view.ShowMessage(
                WriteMessage{ErrorBoxText(ErrorText(ErrorKind::PortOpen, 0), PortGoneText(m_comPort)),
                             Caption::Error, Icon::Error});
            if (m_ending) return false;
            ShowScannedPorts();
            FillBaudCombo();
            return false;
        }
        request.device = now.device;
        cableType = now.cableType;
        // The list shows what the scan found, so that item i stays entry i.
        if (!SameItems(BuildPortItems(*m_portList, m_comPort).items, m_portItems.items)) {
            ShowScannedPorts();
            FillBaudCombo();
        }
    }
    request.cableCode = CableCodeFor(cableType);
    request.baudRate = m_baudRate;
    request.runMode = static_cast<RunMode>(m_runMode);
    request.hashFile = !m_writeLogPath.empty();
    return true;
}

bool MainDialog::ShowPreparation(const PreparedWrite& prepared) {
    if (prepared.message) m_view.ShowMessage(*prepared.message);
    // A box runs the window's events: the dialog may have ended meanwhile
    // (a signal), and then nothing starts.
    if (m_ending) return false;
    if (prepared.clearsPane()) {
        m_paneText.clear();
        m_view.SetPaneText(m_paneText);
    }
    return prepared.ready();
}

bool MainDialog::WriteLogAccepts() {
    // A write log that cannot take the row refuses the write before the
    // radio is touched: a production line must not lose a record.
    if (m_writeLogPath.empty()) return true;
    const RecordsError error = PrepareWriteLog(m_writeLogPath);
    if (!error) return true;
    m_view.ShowMessage(WriteMessage{
        "The write log cannot be written: " + error.text + ".\nNothing was written to the radio.",
        Caption::Error, Icon::Warning});
    return false;
}

void MainDialog::StartWrite(const WriteRequest& request, const PreparedWrite& prepared) {
    WriteFacts facts = WriteFactsOf(request.path, m_baudRate, m_imageRecord, prepared);
    facts.port = "COM" + std::to_string(m_comPort);
    facts.cable = request.cableCode;
    if (m_signature) {
        facts.signature = SignatureStatusName(m_signature->status);
        facts.keyId = m_signature->keyId;
    }

    m_writeJob = prepared.job;
    WriteState state = m_write.Bind(m_debugLog);
    ArmWriteState(state, prepared);
    m_host.SetPortName(facts.port);
    m_view.CreateWritingPrompt();
    m_view.SetProgressRange(prepared.progressRange);
    m_view.SetProgress(0);
    DisableWriteControls();

    // The folder watch pauses before the worker starts.
    m_view.SetFolderTimer(0);
    const WriteJob job = m_writeJob;
    const RunMode runMode = static_cast<RunMode>(m_runMode);
    const std::string device = prepared.device;
    WriteHost& host = m_host;
    MainDialogView& view = m_view;
    const std::string logPath = m_writeLogPath;
    const std::string traceFolder = DefaultTraceFolder(m_settingsDir.empty() ? m_programDir : m_settingsDir);
    auto recordsLine = std::make_shared<RecordsLine>();
    auto traceLine = std::make_shared<std::string>();
    const std::uint64_t token = m_worker.Start(
        [job, state, &host, device, runMode, body = m_writeBody, logPath, facts, records = m_records,
         recordsLine, traceFolder, traceLine]() mutable {
            const auto start = std::chrono::system_clock::now();
            WriteThreadOutcome outcome = body(job, state, host, device, runMode);
            WriteLogRow row = MakeWriteLogRow(facts, start, std::chrono::system_clock::now(), outcome);
            // A failed write's trace, named in its row and carried by its record.
            const std::string recordId = records ? NewRecordId() : std::string();
            const KeptTrace trace =
                KeepWriteTrace(traceFolder, facts, outcome, job.portNumber, recordId, start);
            row.trace = trace.path;
            *traceLine = TraceLineText(trace);
            if (const std::string notice = TraceNotice(trace); !notice.empty())
                host.DebugOutput(notice + "\n");
            // The record (in the outbox at least) and the row are on disk before this thread ends,
            // and the next write's thread starts only after this one has been joined.
            const KeptWrite kept = KeepWrite(records.get(), logPath, row, recordId, trace.text);
            if (records) *recordsLine = RecordsLineOf(kept, records->outbox());
            if (!kept.recordNotice.empty()) host.DebugOutput(kept.recordNotice + "\n");
            if (kept.logError)
                host.DebugOutput("The write was not recorded in the write log: " + kept.logError.text + "\n");
            return outcome;
        },
        [&view](std::uint64_t t, const WriteThreadOutcome& outcome) { view.PostWriteEnded(t, outcome); });
    if (token != 0) {
        m_recordsLine = recordsLine;
        m_traceLine = traceLine;
        m_view.RunWritingPrompt();
        return;
    }
    // The worker could not be started: say so, and give the window back.
    m_view.DestroyWritingPrompt();
    m_view.ShowMessage(WriteMessage{std::string(), Caption::AppName, Icon::Error});
    EnableWriteControls();
    m_view.SetFolderTimer(kFolderTimerMs);
}

void MainDialog::DisableWriteControls() {
    for (int id : WriteControlsFor(static_cast<RunMode>(m_runMode))) m_view.EnableControl(id, false);
}

void MainDialog::EnableWriteControls() {
    for (int id : WriteControlsFor(static_cast<RunMode>(m_runMode))) m_view.EnableControl(id, true);
}

void MainDialog::OnWriteFinished(WriteResult) {
    // The write's run has kept the result and settled a cancel before it
    // came here: a Close given the moment the controls are back writes this
    // write's result, and no cancel outlives the write.
    m_view.CloseWritingPrompt();
    EnableWriteControls();
    m_view.SetFolderTimer(kFolderTimerAfterWriteMs);
    m_worker.WriteFinished();
}

void MainDialog::OnWriteEnded(std::uint64_t token, const WriteThreadOutcome& outcome) {
    if (!m_worker.End(token)) return;
    // What the write came to stays in view until the next WRITE, with what
    // became of its record when a database is named.
    std::string status = LastResultText(VerdictOf(outcome).text, m_wallClock());
    if (m_records) {
        const std::string records = RecordsLineText(*m_recordsLine, m_recordsWaiting);
        m_recordsWaiting = m_recordsLine->waiting;
        if (!records.empty()) status += "; " + records;
    }
    if (!m_traceLine->empty()) status += "; " + *m_traceLine;
    m_view.SetWriteStatus(status);
    if (outcome.quitRequested || m_quitPending) EndWithoutResult();
}

void MainDialog::OnPromptCancel() {
    m_write.stopRequest.store(StopCancel);
}

// ---------------------------------------------------------------------------
// Ways out

bool MainDialog::ConfirmQuitDuringWrite() {
    if (!m_worker.Running()) return true;
    m_write.stopRequest.store(StopPause);
    const bool ok = m_view.AskOkCancel(
        WriteMessage{QuitDuringWriteText(), Caption::AppName, Icon::Warning, DefaultButton::Cancel});
    m_write.stopRequest.store(ok ? StopQuit : StopGoOn);
    if (ok) m_quitPending = true;
    // The write may have ended while the question was open: then no worker is
    // left to end the program, so it ends here.
    if (ok && !m_worker.Running()) EndWithoutResult();
    return false;
}

void MainDialog::OnCloseButton() {
    if (ConfirmQuitDuringWrite()) OnOK();
}

void MainDialog::OnSysClose() {
    if (!ConfirmQuitDuringWrite()) return;
    EndWithoutResult();
}

void MainDialog::OnTerminate() {
    if (!m_worker.Running()) {
        EndWithoutResult();
        return;
    }
    m_quitPending = true;
    m_write.stopRequest.store(StopQuit);
}

void MainDialog::EndWithoutResult() {
    m_ending = true;
    m_view.SetFolderTimer(0);
    m_view.EndDialog(true);
}

void MainDialog::OnOK() {
    m_ending = true;
    if (m_settings != nullptr) WriteLastResult(*m_settings, m_write.lastResult.load());
    m_view.SetFolderTimer(0);
    m_view.EndDialog(true);
}

void MainDialog::OnCancel() {
    m_ending = true;
    if (m_settings != nullptr) WriteLastResult(*m_settings, m_write.lastResult.load());
    m_view.SetFolderTimer(0);
    m_view.EndDialog(false);
}

// ---------------------------------------------------------------------------
// The end of the user's session

void MainDialog::OnSessionEnd(const std::function<void()>& serveWorker) {
    OnTerminate();
    if (serveWorker) serveWorker();
    if (m_saveSession) m_saveSession();
}

}  // namespace tav
