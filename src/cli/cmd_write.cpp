// tav-cli write FILE --port PORT [--baud B] [--cable C] [--mode M] [--yes]
//                    [--debug-log FILE] [--log CSV] [--records CONN] [--unit ID]
//                    [--trace-dir DIR] [--access-code-stdin]
// Writes a firmware file into a radio exactly as the WRITE button does: the
// same checks, the same protocol, every message the window would show printed
// on stdout with its text. Progress goes to stderr.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ascii_text.h"
#include "app/debug_output.h"
#include "app/logging.h"
#include "app/run_mode.h"
#include "app/shown_text.h"
#include "app/string_table.h"
#include "cli/commands.h"
#include "cli/json_out.h"
#include "cli/terminal.h"
#include "cli/write_common.h"
#include "image/fw_file_info.h"
#include "job/trace_folder.h"
#include "job/write_job.h"
#include "job/write_preparation.h"
#include "job/write_progress.h"
#include "job/write_report.h"
#include "job/write_run.h"
#include "job/write_thread.h"
#include "job/write_trace.h"
#include "ports/adapter_info.h"
#include "ports/port_resolve.h"
#include "ports/port_sources.h"
#include "records/write_log.h"

namespace tav::cli {

namespace {

struct WriteOptions : CommonWriteOptions {
    std::string file;
    std::string port;
    std::string unit;
};

// Ctrl-C: Cancel while the Writing prompt is up (synchronising), the quit
// request afterwards (WriteRun::Interrupt). A signal reaches the one write
// this command runs through its run, named here while it runs.
std::atomic<int> g_interrupts{0};
std::atomic<WriteRun*> g_interruptedRun{nullptr};

void OnInterrupt() {
    ++g_interrupts;
    if (WriteRun* run = g_interruptedRun.load()) run->Interrupt();
}

// The terminal's side of a write.
class CliWriteHost final : public WriteHost {
  public:
    CliWriteHost(int blockCount, bool yes, const ScriptOutputOptions& output)
        : m_blockCount(blockCount), m_yes(yes), m_barOnTerminal(StderrIsTerminal()), m_output(output) {}

    // The prompt is the write's run's: a terminal has no window to show or close.
    bool WritingPromptShown() override { return true; }
    bool CloseWritingPrompt() override { return true; }

    void SetProgress(int position) override {
        if (m_output.quiet) return;
        if (position <= 0) {
            EndBar();
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!m_started) {
            m_started = true;
            m_start = now;
        }
        if (!m_barOnTerminal) {
            std::fprintf(stderr, "progress %d/%d\n", position, m_blockCount);
            std::fflush(stderr);
            return;
        }
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        const TransferProgress p = ProgressOf(position, m_blockCount, seconds);
        const int width = 30;
        const int filled = m_blockCount > 0 ? position * width / m_blockCount : width;
        std::string bar(std::size_t(filled), '#');
        bar.resize(width, '.');
        std::fprintf(stderr, "\r[%s] %d/%d  %.1f KiB/s  %s left ", bar.c_str(), position, m_blockCount,
                     p.rate, TimeLeftText(p.secondsLeft).c_str());
        std::fflush(stderr);
        m_barShown = true;
    }

    // The last box of a write may be its verdict: each message is held
    // until the next one comes, and the last until ShowHeld, once the
    // write's record is on disk.
    void ShowMessage(const std::string& text, Caption, Icon) override {
        EndBar();
        ShowHeld();
        m_held.push_back({false, text});
    }

    bool AskOkCancel(const std::string& text, Caption, Icon) override {
        EndBar();
        ShowHeld();
        std::ostream& out = QuestionStream(m_output);
        out << text << '\n';
        if (m_yes) {
            out << "[OK]\n";
            out.flush();
            return true;
        }
        out.flush();
        if (!StdinIsTerminal()) return false;  // a script gets Cancel
        std::cerr << "OK to go on, Cancel to stop? [ok/Cancel] ";
        std::string answer;
        if (!std::getline(std::cin, answer)) return false;
        for (char& c : answer) c = AsciiLower(c);
        return answer == "ok" || answer == "o" || answer == "y" || answer == "yes";
    }

    void WriteFinished(WriteResult) override { EndBar(); }

    void ShowErrorDetail(const std::string& text) override {
        EndBar();
        m_held.push_back({true, text});
    }

    // Prints what was held back, in order.
    void ShowHeld() {
        for (const auto& [toStderr, text] : m_held) {
            if (toStderr) {
                std::cout.flush();
                std::cerr << text << '\n';
                std::cerr.flush();
            } else {
                SayMessage(m_output, text);
            }
        }
        m_held.clear();
    }

    void DebugOutput(const std::string& text) override { tav::DebugOutput(text); }

    void PortOpened() override {
        if (m_promptPrinted) return;
        m_promptPrinted = true;
        SayMessage(m_output, LoadString(str::WritingPrompt));
    }

  private:
    void EndBar() {
        if (m_barShown) {
            std::fputc('\n', stderr);
            std::fflush(stderr);
            m_barShown = false;
        }
    }

    int m_blockCount;
    bool m_yes;
    bool m_barOnTerminal;
    const ScriptOutputOptions& m_output;
    bool m_barShown = false;
    bool m_started = false;
    bool m_promptPrinted = false;
    std::vector<std::pair<bool, std::string>> m_held;  // stderr?, text
    std::chrono::steady_clock::time_point m_start;
};

// What a write leaves for --json and --quiet: its row, or when it never
// started the text shown or the reason.
struct WriteEnd {
    std::optional<WriteLogRow> row;
    KeptWrite kept;
    std::string notStarted;
    std::string signatureJson = "null";  // the signature check's object
    std::string traceJson = "null";      // the trace's path in JSON, null when none was saved
};

int RunWrite(const WriteOptions& o, WriteEnd& ended);

int RunWriteCommand(const WriteOptions& o) {
    WriteEnd end;
    const int status = RunWrite(o, end);
    if (o.output.json) {
        const std::string object =
            WithMember(end.row ? WriteJson(*end.row, status, end.kept)
                               : NotStartedJson(o.port, o.file, end.notStarted, status),
                       "signature", end.signatureJson);
        std::cout << WithMember(object, "trace", end.traceJson) << std::endl;
    } else if (o.output.quiet) {
        const std::string& verdict = end.row ? end.row->result : end.notStarted;
        if (!verdict.empty()) std::cout << verdict << std::endl;
    }
    return status;
}

int RunWrite(const WriteOptions& o, WriteEnd& ended) {
    // A unit the records cannot hold is refused before anything is asked or written.
    if (const std::string tooLong = TooLongForColumn("unit", o.unit, kUnitColumnSize); !tooLong.empty()) {
        ended.notStarted = tooLong + "; give the radio's identity in at most that many characters.";
        std::cerr << ended.notStarted << " Nothing was written to the radio.\n";
        return kExitUsage;
    }
    if (!GrantMode(o.mode, o.accessCodeStdin)) return kExitUsage;

    // The port, and the cable it carries.
    const ResolvedPort port = ResolvePort(o.port, o.mode);
    if (!port.ok) {
        std::cerr << port.error << '\n';
        ended.notStarted = port.error;
        return kExitUsage;
    }
    const CableCode cable = CableCodeOfPort(o.cable, port.cableType);

    // Load, build and check, as the WRITE button does.
    OwnedWriteState own;
    FWFileInfo image;
    const PreparedWrite prepared = PrepareFile(image, o.file, port.number, port.device, cable, o);
    if (prepared.message) {
        // A stop's text is the verdict of a write that never started.
        if (!prepared.ready()) ended.notStarted = prepared.message->text;
        SayMessage(o.output, prepared.message->text);
    }
    if (const int status = StartStatus(prepared); status != kExitOk) return status;
    // Signature and the line's pins, before the port opens.
    GateResult gate;
    const int gateStatus =
        CheckBeforeWrite(o.provenance, o.records, o.file, image, o.output, gate, ended.notStarted);
    ended.signatureJson = SignatureJson(gate.signature);
    if (gateStatus != kExitOk) return gateStatus;

    std::unique_ptr<Logging> debugLog;
    if (!OpenLogs(o, "the radio", debugLog)) return kExitUsage;
    std::unique_ptr<RecordsSender> records;
    if (!OpenWriteRecords(o, "the radio", records)) return kExitUsage;
    WriteFacts facts = WriteFactsOf(o.file, o.baud, image, prepared);
    facts.port = o.port;
    facts.cable = cable;
    AddSignatureToFacts(gate.signature, facts);
    WriteState state = own.Bind(LogSink(debugLog.get()));
    ArmWriteState(state, prepared);
    CliWriteHost host(int(image.m_transfer.blocks.size()), o.yes, o.output);

    // The Writing prompt: up until the radio has answered; its words are
    // printed once the port is open.
    WriteRun run(host, state);
    g_interruptedRun = &run;
    InstallInterruptHandler(OnInterrupt);
    const auto start = std::chrono::system_clock::now();
    const WriteThreadOutcome outcome = RunWriteOnDevice(prepared.job, run, prepared.device, o.mode);
    const auto end = std::chrono::system_clock::now();
    RemoveInterruptHandler();
    g_interruptedRun = nullptr;
    WriteLogRow row = MakeWriteLogRow(facts, start, end, outcome);
    row.unit = o.unit;
    // A failed write's trace, named in its row and carried by its record.
    const std::string recordId = records ? NewRecordId() : std::string();
    const KeptTrace trace = KeepFailedWriteTrace(o, facts, outcome, port.number, recordId, start);
    row.trace = trace.path;
    ended.traceJson = TraceJson(trace);
    ended.row = row;
    // The record and the CSV row are on disk before the verdict and the exit status say the write ended.
    ended.kept = KeepWrite(records.get(), o.writeLog, row, recordId, trace.text);
    host.ShowHeld();
    if (ended.kept.logError)
        std::cerr << "The write was not recorded in the write log: " << ended.kept.logError.text << '\n';
    if (!ended.kept.recordNotice.empty()) std::cerr << ended.kept.recordNotice << '\n';
    if (const std::string notice = TraceNotice(trace); !notice.empty()) std::cerr << notice << '\n';
    if (outcome.transferStopped)
        std::cerr
            << "The write was stopped during the transfer: the radio does not hold a complete firmware. "
               "Write it again.\n";
    // Every line of the write is in its log before the program may end at once.
    debugLog.reset();
    // 0 written, or the NN of the "Error : NN" shown, as the log row has it.
    const WriteVerdict verdict = VerdictOf(outcome);
    if (verdict.error != kExitCancelled) return FinishWithRecords(records, verdict.error);
    return FinishWithRecords(records, g_interrupts.load() > 0 ? kExitCancelled : 1);
}

}  // namespace

void AddWriteCommand(CLI::App& app, Action& action) {
    auto o = std::make_shared<WriteOptions>();
    CLI::App* cmd = app.add_subcommand("write", "Write a firmware file into a radio");
    cmd->footer(
        "Exit status: 0 written and verified; 1, 2, 4, 5, 9, 10 the number of the \"Error : NN\" shown;\n"
        "64 refused or bad usage; 65 format error; 66 the file cannot be opened; 130 cancelled or quit.\n"
        "What each error means, its likely causes and what to do: docs/errors.md.\n"
        "A record the database did not take waits in the outbox (see tav-cli records); the status stays the "
        "write's.");
    cmd->add_option("FILE", o->file, "Firmware file (.tav container or .hex)")->required();
    cmd->add_option("--port", o->port, "COMn, or a serial device path")->required();
    AddCommonWriteOptions(*cmd, *o);
    cmd->add_option("--unit", o->unit,
                    "The radio's identity (serial number, barcode) for the log row and the record");
    cmd->callback([&action, o] { action = [o] { return RunWriteCommand(*o); }; });
}

}  // namespace tav::cli
