// tav-cli station FILE --port PORT [--port PORT ...] [--rounds N] [--log CSV]
//                      [--records CONN] [--ask-unit]
//                      [--listen [ADDR:]PORT [--api-token @FILE]]
//                      [--baud B] [--cable C] [--mode M] [--yes]
//                      [--debug-log FILE] [--access-code-stdin]
// A service bench or production line: every cable busy at once. The file is
// loaded and checked once; then each port on its own waits for a radio,
// writes it exactly as `write` does, records the write, and waits for the
// next radio. A failure on one port neither stops nor slows another.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/debug_output.h"
#include "app/string_table.h"
#include "cli/commands.h"
#include "cli/json_out.h"
#include "cli/service/http_service.h"
#include "cli/service/station_service.h"
#include "cli/station_units.h"
#include "cli/terminal.h"
#include "cli/write_common.h"
#include "image/product_table.h"
#include "job/radio_watch.h"
#include "job/write_preparation.h"
#include "job/write_progress.h"
#include "job/write_report.h"
#include "job/write_run.h"
#include "job/write_thread.h"
#include "ports/port_resolve.h"
#include "protocol/clock.h"
#include "protocol/error_kind.h"
#include "records/write_log.h"
#include "serial/comm_device.h"
#include "window/port_recheck.h"

namespace tav::cli {

namespace {

using namespace std::chrono_literals;

struct StationOptions : CommonWriteOptions {
    std::string file;
    std::vector<std::string> ports;
    int rounds = 0;  // writes per port; 0: until interrupted
    bool askUnit = false;
    StationServiceOptions service;
};

// Ctrl-C, SIGTERM, SIGHUP: only an atomic is stored here; the main thread
// hands the stop to every port.
std::atomic<bool> g_interrupted{false};

void OnInterrupt() {
    g_interrupted.store(true);
}

enum class PortState : int { AskingUnit, Waiting, Synchronising, Writing, Written, Failed, Cancelled, Done };

class StationHost;

// One cable of the station and everything its writes keep of their own.
struct StationPort {
    std::string name;           // as the user named it
    std::string label;          // COMn, or the device path
    std::string device;         // the device opened
    CableCode cable = NoCable;  // the port's cable, before the product rule
    WriteJob job;
    TransferRecord transfer;  // a copy per port: a HEX write takes the radio's product code into it
    OwnedWriteState own;
    std::unique_ptr<WriteState> state;
    std::unique_ptr<StationHost> host;  // how its writes reach the output
    std::unique_ptr<WriteRun> run;      // its prompt and stop request, round after round

    std::atomic<int> portState{int(PortState::Waiting)};
    std::atomic<int> position{0};
    std::atomic<int> written{0};
    std::atomic<int> failed{0};
    std::atomic<std::int64_t> transferStart{0};  // steady clock, nanoseconds
    std::mutex textMutex;
    std::string stateText;              // "Error : 05" of the last failed write
    std::atomic<bool> finished{false};  // its rounds are over
    PortUnits units;                    // from the terminal (--ask-unit) or the HTTP service
    std::thread thread;
};

// The identities typed (or scanned: a scanner types a line) for the radios,
// one line each, handed to the ports in the order they asked. A line typed
// before any port asks goes to the next port that does.
class UnitAsker {
  public:
    UnitAsker() : m_shared(std::make_shared<Shared>()) {
        // Reading stdin cannot be stopped: the reader holds its own state
        // and is left behind when the station ends.
        std::thread([shared = m_shared] {
            std::string line;
            while (std::getline(std::cin, line)) {
                while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
                std::lock_guard<std::mutex> lock(shared->mutex);
                ++shared->linesTyped;
                if (!shared->asking.empty()) {
                    shared->answers[shared->asking.front()] = line;
                    shared->asking.pop_front();
                } else {
                    shared->early.push_back(line);
                }
                shared->changed.notify_all();
            }
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->ended = true;
            shared->changed.notify_all();
        }).detach();
    }

    // The unit of the port's next radio; nothing when input ended or the
    // station was interrupted.
    std::optional<std::string> Ask(const StationPort* port, const std::atomic<bool>& interrupted) {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        if (!m_shared->early.empty()) {
            std::string line = m_shared->early.front();
            m_shared->early.pop_front();
            return line;
        }
        m_shared->asking.push_back(port);
        for (;;) {
            if (auto found = m_shared->answers.find(port); found != m_shared->answers.end()) {
                std::string line = found->second;
                m_shared->answers.erase(found);
                return line;
            }
            if (m_shared->ended || interrupted.load()) {
                std::erase(m_shared->asking, port);
                return std::nullopt;
            }
            m_shared->changed.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    // The port whose question is open (first in line), or null.
    const StationPort* Asking() const {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        return m_shared->asking.empty() ? nullptr : m_shared->asking.front();
    }

    // Lines typed so far (each moved the terminal's cursor one line down).
    int LinesTyped() const {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        return m_shared->linesTyped;
    }

  private:
    struct Shared {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::deque<const StationPort*> asking;
        std::map<const StationPort*, std::string> answers;
        std::deque<std::string> early;
        int linesTyped = 0;
        bool ended = false;
    };
    std::shared_ptr<Shared> m_shared;
};

std::int64_t SteadyNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Everything the ports print goes through here: one line at a time, each
// with its port; on a terminal the table of the ports instead.
class StationOutput {
  public:
    // The table only on a terminal and only for a person: --json and
    // --quiet keep standard output for scripts.
    StationOutput(std::vector<std::unique_ptr<StationPort>>& ports, bool terminal, int blocks,
                  const UnitAsker* asker, const ScriptOutputOptions& output)
        : m_ports(ports),
          m_table(terminal && output.text()),
          m_blocks(blocks),
          m_asker(asker),
          m_output(output) {}

    // The "signature" member of each write's JSON object.
    std::string signatureJson = "null";

    bool table() const { return m_table; }

    // A message as `write` prints it, each of its lines after the port's name:
    // on standard output, on standard error under --json, not under --quiet.
    void Message(const StationPort& port, const std::string& text) {
        if (m_table || m_output.quiet) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        Lines(m_output.json ? std::cerr : std::cout, port, text);
    }

    // "COMn: progress n/N" on standard error, as `write` puts its progress,
    // when there is no table.
    void Progress(const StationPort& port, int position) {
        if (m_table || m_output.quiet) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        std::cerr << port.label << ": progress " << position << '/' << m_blocks << '\n';
        std::cerr.flush();
    }

    // The end of one write for scripts: its JSON line, or under --quiet its
    // verdict after the port's name.
    void Verdict(const StationPort& port, const WriteLogRow& row, int status, const KeptWrite& kept,
                 const std::string& traceJson) {
        if (m_output.text()) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_output.json) {
            std::cout << WithMember(WithMember(WriteJson(row, status, kept), "signature", signatureJson),
                                    "trace", traceJson)
                      << '\n';
            std::cout.flush();
        } else {
            Lines(std::cout, port, row.result);
        }
    }

    // The last word of the command: standard output for a person, standard
    // error under --json, nothing under --quiet.
    std::ostream* Summary() const {
        if (m_output.quiet) return nullptr;
        return m_output.json ? &std::cerr : &std::cout;
    }

    // A line on stderr with its port, table or not; the table and the open
    // question come back below it.
    void Problem(const StationPort& port, const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_table && m_drawn > 0) {
            MoveToTableTop();
            std::cout << "\x1b[J";
            std::cout.flush();
            m_drawn = 0;
        }
        std::cerr << port.label << ": " << text << '\n';
        std::cerr.flush();
        if (m_table) DrawTableAndQuestion();
    }

    // Redraws the table (on a terminal only), with the open question for a
    // radio's unit below it, naming its port; the cursor stays where the
    // answer is typed.
    void Draw() {
        if (!m_table) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        const StationPort* asking = m_asker ? m_asker->Asking() : nullptr;
        if (asking != nullptr && asking == m_promptPort && m_asker->LinesTyped() == m_typedSeen &&
            m_drawn > 0) {
            // The same question is open and maybe half typed: redraw only the rows above it.
            std::cout << "\x1b"
                         "7\x1b["
                      << m_drawn << "A\r";
            DrawLocked();
            std::cout << "\x1b"
                         "8";
            std::cout.flush();
            return;
        }
        MoveToTableTop();
        DrawTableAndQuestion();
    }

  private:
    // The text filled with spaces to the given number of columns, each
    // character (not each UTF-8 byte) one column.
    static std::string Padded(const std::string& text, std::size_t columns) {
        std::size_t shown = 0;
        for (const char c : text) shown += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return shown >= columns ? text : text + std::string(columns - shown, ' ');
    }

    static void Lines(std::ostream& out, const StationPort& port, const std::string& text) {
        std::istringstream lines(text);
        std::string line;
        bool any = false;
        while (std::getline(lines, line)) {
            out << port.label << ": " << line << '\n';
            any = true;
        }
        if (!any) out << port.label << ": \n";
        out.flush();
    }

    // From the question's line (or the line below the table) to the table's first row.
    void MoveToTableTop() {
        // Each answer typed moved the cursor one line further down.
        const int typed = m_asker ? m_asker->LinesTyped() : 0;
        // (Also a line typed ahead, while no question was shown.)
        const int up = m_drawn > 0 ? m_drawn + typed - m_typedSeen : 0;
        m_typedSeen = typed;
        if (up > 0) std::cout << "\r\x1b[" << up << "A";
    }

    void DrawTableAndQuestion() {
        const StationPort* asking = m_asker ? m_asker->Asking() : nullptr;
        DrawLocked();
        m_promptPort = asking;
        m_promptShown = asking != nullptr;
        if (asking != nullptr)
            std::cout << "\x1b[2K" << asking->label << ": unit of the next radio (type or scan it): ";
        else
            std::cout << "\x1b[2K";
        std::cout.flush();
    }

    void DrawLocked() {
        std::size_t width = 4;
        for (const auto& p : m_ports) width = std::max(width, p->label.size());
        for (const auto& p : m_ports) {
            std::string state;
            switch (PortState(p->portState.load())) {
                case PortState::AskingUnit:
                    state = "waiting for the radio's unit";
                    break;
                case PortState::Waiting:
                    state = "waiting for a radio";
                    break;
                case PortState::Synchronising:
                    state = "synchronising";
                    break;
                case PortState::Writing:
                    state = WritingText(*p);
                    break;
                case PortState::Written:
                    state = "written";
                    break;
                case PortState::Failed: {
                    std::lock_guard<std::mutex> lock(p->textMutex);
                    state = p->stateText;
                    break;
                }
                case PortState::Cancelled:
                    state = "cancelled";
                    break;
                case PortState::Done:
                    state = "done";
                    break;
            }
            std::cout << "\x1b[2K" << Padded(p->label, width) << "  " << Padded(state, 44) << "  written "
                      << p->written.load() << "  failed " << p->failed.load() << '\n';
        }
        std::cout.flush();
        m_drawn = int(m_ports.size());
    }

    std::string WritingText(const StationPort& p) const {
        const int position = p.position.load();
        const double seconds = double(SteadyNanos() - p.transferStart.load()) / 1e9;
        const TransferProgress progress = ProgressOf(position, m_blocks, seconds);
        char text[96];
        if (progress.rate > 0) {
            std::snprintf(text, sizeof text, "writing %d/%d  %.1f KiB/s  %s left", position, m_blocks,
                          progress.rate, TimeLeftText(progress.secondsLeft).c_str());
        } else {
            std::snprintf(text, sizeof text, "writing %d/%d", position, m_blocks);
        }
        return text;
    }

    std::vector<std::unique_ptr<StationPort>>& m_ports;
    bool m_table;
    int m_blocks;
    const UnitAsker* m_asker;
    const ScriptOutputOptions& m_output;
    std::mutex m_mutex;
    int m_drawn = 0;
    const StationPort* m_promptPort = nullptr;
    bool m_promptShown = false;
    int m_typedSeen = 0;
};

// A port's side of its writes.
class StationHost final : public WriteHost {
  public:
    StationHost(StationPort& port, StationOutput& out, bool yes) : m_port(port), m_out(out), m_yes(yes) {}

    // The prompt is the port's run's: it closes once a round, as the radio
    // answers (or the round ends before).
    bool WritingPromptShown() override { return true; }
    bool CloseWritingPrompt() override {
        m_port.transferStart.store(SteadyNanos());
        m_port.portState.store(int(PortState::Writing));
        return true;
    }
    void SetProgress(int position) override {
        if (position <= 0) return;
        m_port.position.store(position);
        m_out.Progress(m_port, position);
    }
    // The last box of a write may be its verdict: each message is held until
    // the next one comes, and the last until ShowHeld, once the write's
    // record is on disk.
    void ShowMessage(const std::string& text, Caption, Icon) override {
        ShowHeld();
        m_held.push_back({false, text});
    }
    void ShowHeld() {
        for (const auto& [problem, text] : m_held) {
            if (problem)
                m_out.Problem(m_port, text);
            else
                m_out.Message(m_port, text);
        }
        m_held.clear();
    }
    bool AskOkCancel(const std::string& text, Caption, Icon) override {
        // Nobody answers questions at a station: --yes says OK beforehand.
        ShowHeld();
        m_out.Message(m_port, text);
        m_out.Message(m_port, m_yes ? "[OK]" : "[Cancel]");
        return m_yes;
    }
    void WriteFinished(WriteResult) override {}
    void DebugOutput(const std::string& text) override { tav::DebugOutput(text); }
    // The prompt of a round, once its port is open (the wait for the radio
    // opens it first).
    void PortOpened() override {
        if (m_promptDue) m_out.Message(m_port, LoadString(str::WritingPrompt));
        m_promptDue = false;
    }
    void NewRound() { m_promptDue = true; }
    // Why an error came and what to check, on stderr as `write` puts it.
    void ShowErrorDetail(const std::string& text) override { m_held.push_back({true, text}); }

  private:
    StationPort& m_port;
    StationOutput& m_out;
    bool m_yes;
    bool m_promptDue = false;
    std::vector<std::pair<bool, std::string>> m_held;  // a problem (stderr)?, text
};

// The rounds of one port, on its own thread.
void RunPort(StationPort& port, const TransferRecord& original, const StationOptions& o,
             const WriteFacts& fileFacts, StationOutput& out, UnitAsker* asker, RecordsSender* records,
             StationBoard* board) {
    // The device is looked up when the port opens: a port named by its
    // number is resolved again before each round.
    auto device = MakePlatformCommDevice([&port](int) { return port.device; });
    const bool byNumber = ParsePortName(port.name) >= 0;
    SteadyClock clock;
    StationHost& host = *port.host;
    WriteRun& run = *port.run;
    WriteState& state = *port.state;
    WriteFacts facts = fileFacts;
    facts.port = port.name;
    facts.device = port.device;
    facts.cable = port.cable;
    for (int round = 0; (o.rounds == 0 || round < o.rounds) && !g_interrupted.load(); ++round) {
        state.stopRequest.store(StopGoOn);
        port.position.store(0);
        // A unit bound from the HTTP service answers the question beforehand.
        if (asker != nullptr && !port.units.HasNext()) {
            // A failed radio's row keeps its error while the next unit is asked.
            if (PortState(port.portState.load()) != PortState::Failed)
                port.portState.store(int(PortState::AskingUnit));
            std::optional<std::string> answer;
            for (;;) {
                out.Message(port, "Unit of the next radio (type or scan it):");
                answer = asker->Ask(&port, g_interrupted);
                if (!answer) break;
                const std::string tooLong = TooLongForColumn("unit", *answer, kUnitColumnSize);
                if (tooLong.empty()) break;
                out.Problem(port, tooLong + "; type or scan it again.");
            }
            if (!answer) break;
            port.units.Bind(*answer);
        }
        // A failed radio's row stays until the next radio is seen on the
        // port, so that the operator sees which one to set aside.
        if (PortState(port.portState.load()) != PortState::Failed)
            port.portState.store(int(PortState::Waiting));
        if (byNumber) {
            // A cable re-plugged between two radios keeps its number on a new
            // device; one pulled ends this port's rounds with error 01.
            const ResolvedPort now = ResolvePort(port.name, o.mode);
            if (!now.ok) {
                out.Message(port, ErrorText(ErrorKind::PortOpen, 0));
                out.Problem(port, PortGoneText(port.job.portNumber));
                ++port.failed;
                {
                    std::lock_guard<std::mutex> lock(port.textMutex);
                    port.stateText = "Error : 01";
                }
                port.portState.store(int(PortState::Failed));
                break;
            }
            port.device = now.device;
            facts.device = now.device;
        }
        host.NewRound();
        const RadioWait wait = WaitForRadio(port.job, state, *device, clock, host, &g_interrupted);
        if (wait == RadioWait::Stopped) break;

        // A write exactly as `write` makes it; a port that cannot be opened
        // gets its error 01 from the write itself.
        port.transfer = original;
        // The prompt is up before the interrupt flag is looked at, and the
        // main thread looks at the prompt after the flag is set: a Ctrl-C
        // either stops the port here or reaches its write as a cancel.
        run.OpenPrompt();
        if (g_interrupted.load()) break;
        port.portState.store(int(PortState::Synchronising));
        const std::string unit = port.units.Take();
        const auto start = std::chrono::system_clock::now();
        const WriteThreadOutcome outcome = WriteThread(port.job, run, *device, clock, o.mode);
        const auto end = std::chrono::system_clock::now();
        const WriteVerdict verdict = VerdictOf(outcome);
        WriteLogRow row = MakeWriteLogRow(facts, start, end, outcome);
        row.unit = unit;
        // A failed write's trace, named in its row and carried by its record.
        const std::string recordId = records ? NewRecordId() : std::string();
        const KeptTrace trace = KeepFailedWriteTrace(o, facts, outcome, port.job.portNumber, recordId, start);
        row.trace = trace.path;
        // The record and the CSV row are on disk before the verdict and the table say the write ended.
        const KeptWrite kept = KeepWrite(records, o.writeLog, row, recordId, trace.text);
        host.ShowHeld();
        if (kept.logError)
            out.Problem(port, "The write was not recorded in the write log: " + kept.logError.text);
        if (!kept.recordNotice.empty()) out.Problem(port, kept.recordNotice);
        if (const std::string notice = TraceNotice(trace); !notice.empty()) out.Problem(port, notice);
        out.Verdict(port, row, verdict.error, kept, TraceJson(trace));
        if (board)
            board->WriteFinished(
                port.label, end, std::chrono::duration<double>(end - start).count(), row.result,
                verdict.error,
                WithMember(WithMember(WriteJson(row, verdict.error, kept), "signature", out.signatureJson),
                           "trace", TraceJson(trace)));
        if (outcome.transferStopped)
            out.Problem(port,
                        "The write was stopped during the transfer: the radio does not hold a complete "
                        "firmware. Write it again.");
        if (verdict.error == 0) {
            ++port.written;
            port.portState.store(int(PortState::Written));
        } else if (verdict.error == kExitCancelled) {
            port.portState.store(int(PortState::Cancelled));
            break;
        } else {
            ++port.failed;
            {
                std::lock_guard<std::mutex> lock(port.textMutex);
                char text[64];
                std::snprintf(text, sizeof text, "FAILED Error %02d \u2014 set aside", verdict.error);
                port.stateText = text;
            }
            port.portState.store(int(PortState::Failed));
            // A port that cannot be opened stays so: waiting will not change it.
            if (wait == RadioWait::CannotOpen || verdict.error == 1) break;
        }
    }
    const PortState last = PortState(port.portState.load());
    if (last == PortState::Waiting || last == PortState::AskingUnit)
        port.portState.store(int(PortState::Done));
    port.finished.store(true);
}

// The ports as the HTTP service shows them.
std::vector<PortSample> SamplesOf(const std::vector<std::unique_ptr<StationPort>>& ports, int blocks) {
    std::vector<PortSample> samples;
    for (const auto& p : ports) {
        PortSample s;
        s.port = p->label;
        s.device = p->device;
        switch (PortState(p->portState.load())) {
            case PortState::Synchronising:
                s.phase = PortPhase::Synchronising;
                break;
            case PortState::Writing:
                s.phase = PortPhase::Writing;
                break;
            case PortState::Written:
                s.phase = PortPhase::Passed;
                break;
            case PortState::Failed:
            case PortState::Cancelled:
                s.phase = PortPhase::Failed;
                break;
            default:
                s.phase = PortPhase::Waiting;
        }
        s.block = p->position.load();
        s.blocks = blocks;
        s.unit = p->units.Shown();
        s.writes = p->written.load();
        s.failures = p->failed.load();
        samples.push_back(s);
    }
    return samples;
}

// The HTTP service of --listen, on the board of the ports. False when it cannot listen.
bool StartService(const StationServiceConfig& config, std::vector<std::unique_ptr<StationPort>>& ports,
                  int blocks, RecordsSender* records, std::unique_ptr<StationBoard>& board,
                  std::unique_ptr<StationService>& service) {
    board = std::make_unique<StationBoard>(SamplesOf(ports, blocks));
    ServiceHooks hooks;
    hooks.bindUnit = [&ports](const std::string& label, const std::string& unit) {
        for (auto& port : ports) {
            if (port->label != label) continue;
            port->units.Bind(unit);
            return true;
        }
        return false;
    };
    if (records != nullptr) {
        hooks.outboxRecords = [records] {
            OutboxState state;
            records->outbox().Read(state);
            return int(state.pending.size());
        };
    }
    IgnoreBrokenPipes();
    std::string error;
    service = StationService::Start(config.address, config.token, *board, std::move(hooks), error);
    if (!service) {
        std::cerr << error << '\n';
        return false;
    }
    std::cerr << "Station page and API: http://"
              << (config.address.host.find(':') != std::string::npos ? "[" + config.address.host + "]"
                                                                     : config.address.host)
              << ':' << service->port() << "/\n";
    return true;
}

// said: what the start says on stderr, kept until the ports start.
int RunStation(const StationOptions& o, std::optional<KeptStderr>& said,
               const std::optional<StationServiceConfig>& serviceConfig);

// Under --json a station that never started still prints a line per port: the reason, and the status.
int RunStationCommand(const StationOptions& o) {
    std::optional<StationServiceConfig> serviceConfig;
    if (!ConfigureStationService(o.service, serviceConfig)) return kExitUsage;
    std::optional<KeptStderr> said;
    if (o.output.json) said.emplace();
    const int status = RunStation(o, said, serviceConfig);
    if (said) {
        for (const std::string& port : o.ports)
            std::cout << NotStartedJson(port, o.file, said->text(), status) << '\n';
        std::cout.flush();
    }
    return status;
}

int RunStation(const StationOptions& o, std::optional<KeptStderr>& said,
               const std::optional<StationServiceConfig>& serviceConfig) {
    if (!GrantMode(o.mode, o.accessCodeStdin)) return kExitUsage;

    // Every port, with its cable, before anything else happens.
    std::vector<std::unique_ptr<StationPort>> ports;
    std::set<std::string> devices;
    for (const std::string& name : o.ports) {
        const ResolvedPort resolved = ResolvePort(name, o.mode);
        if (!resolved.ok) {
            std::cerr << resolved.error << '\n';  // it names the port
            return kExitUsage;
        }
        if (!devices.insert(resolved.device).second) {
            std::cerr << name << ": the port is named twice (" << resolved.device
                      << "); each cable can carry one write at a time.\n";
            return kExitUsage;
        }
        auto port = std::make_unique<StationPort>();
        port->name = name;
        port->label = resolved.number > 0 ? "COM" + std::to_string(resolved.number) : name;
        port->device = resolved.device;
        port->cable = CableCodeOfPort(o.cable, resolved.cableType);
        port->job.portNumber = resolved.number;
        ports.push_back(std::move(port));
    }

    // The file, loaded and checked once, with the first port's rule.
    FWFileInfo image;
    const PreparedWrite prepared =
        PrepareFile(image, o.file, ports[0]->job.portNumber, ports[0]->device, ports[0]->cable, o);
    // Standard output holds only JSON lines under --json.
    std::ostream& say = o.output.json ? std::cerr : std::cout;
    if (!prepared.ready() && prepared.message) {
        if (prepared.stop == WriteStop::BaudRule) say << ports[0]->label << ": ";
        say << prepared.message->text << '\n';
    }
    if (const int status = StartStatus(prepared); status != kExitOk) return status;
    // The same rule for every other port, before anything is written anywhere.
    const int productType = LookupProductType(image.m_transfer.productCode);
    for (auto& port : ports) {
        const WriteDecision decision = DecideWrite(productType, port->cable, o.baud, o.mode);
        if (decision.refuseText != 0) {
            say << port->label << ": " << LoadString(decision.refuseText) << '\n';
            return kExitUsage;
        }
        port->job.cableCode = decision.cableCode;
        port->job.baudRate = o.baud;
        port->job.transfer = &port->transfer;
    }

    // Signature and the line's pins, before any port opens.
    GateResult gate;
    std::string refusal;
    if (const int status = CheckBeforeWrite(o.provenance, o.records, o.file, image, o.output, gate, refusal);
        status != kExitOk)
        return status;

    std::unique_ptr<Logging> debugLog;
    if (!OpenLogs(o, "any radio", debugLog)) return kExitUsage;
    std::unique_ptr<RecordsSender> records;
    if (!OpenWriteRecords(o, "any radio", records)) return kExitUsage;
    std::unique_ptr<UnitAsker> asker;
    if (o.askUnit) asker = std::make_unique<UnitAsker>();
    for (auto& port : ports) {
        port->state =
            std::make_unique<WriteState>(port->own.Bind(LogSink(debugLog.get(), port->label + ": ")));
        ArmWriteState(*port->state, prepared);
    }

    WriteFacts fileFacts = WriteFactsOf(o.file, o.baud, image, prepared);
    AddSignatureToFacts(gate.signature, fileFacts);

    StationOutput out(ports, StdoutIsTerminal(), fileFacts.blocks, asker.get(), o.output);
    out.signatureJson = SignatureJson(gate.signature);
    for (auto& port : ports) {
        port->host = std::make_unique<StationHost>(*port, out, o.yes);
        port->run = std::make_unique<WriteRun>(*port->host, *port->state);
    }
    if (prepared.message) {
        for (const auto& port : ports) out.Message(*port, prepared.message->text);
    }

    said.reset();
    std::unique_ptr<StationBoard> board;
    std::unique_ptr<StationService> service;
    if (serviceConfig &&
        !StartService(*serviceConfig, ports, fileFacts.blocks, records.get(), board, service))
        return kExitUsage;

    g_interrupted.store(false);
    InstallInterruptHandler(OnInterrupt);
    for (auto& port : ports) {
        StationPort& p = *port;
        p.thread =
            std::thread([&p, &image, &o, &fileFacts, &out, a = asker.get(), r = records.get(),
                         b = board.get()] { RunPort(p, image.m_transfer, o, fileFacts, out, a, r, b); });
    }
    // What waits in the outbox goes out in the station's idle time too.
    auto lastKick = std::chrono::steady_clock::now();
    // Hands a stop to every port, and keeps the table up to date.
    bool interrupted = false;
    for (;;) {
        bool running = false;
        for (const auto& port : ports) running = running || !port->finished.load();
        if (!running) break;
        if (!interrupted && g_interrupted.load()) {
            interrupted = true;
            // A write still waiting for its radio's answer is cancelled; one
            // in its transfer is stopped as a quit is: the end command goes out.
            for (auto& port : ports) port->run->Interrupt();
        }
        out.Draw();
        if (board) board->Sample(SamplesOf(ports, fileFacts.blocks));
        if (records && std::chrono::steady_clock::now() - lastKick > 30s) {
            records->Kick();
            lastKick = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(interrupted ? 20ms : 200ms);
    }
    for (auto& port : ports) port->thread.join();
    // Ports that were only waiting may all have stopped before the loop above saw the interrupt.
    interrupted = interrupted || g_interrupted.load();
    service.reset();
    // Every line of the writes is in the log before the program may end at once.
    debugLog.reset();
    RemoveInterruptHandler();
    out.Draw();

    int failed = 0;
    std::ostream* summary = out.Summary();
    for (const auto& port : ports) {
        if (summary)
            *summary << port->label << ": " << port->written.load() << " written, " << port->failed.load()
                     << " failed\n";
        failed += port->failed.load();
    }
    if (summary) summary->flush();
    if (interrupted) return FinishWithRecords(records, kExitCancelled);
    return FinishWithRecords(records, failed > 0 ? 1 : kExitOk);
}

}  // namespace

void AddStationCommand(CLI::App& app, Action& action) {
    auto o = std::make_shared<StationOptions>();
    CLI::App* cmd =
        app.add_subcommand("station", "Write one firmware file into radio after radio on several ports");
    cmd->footer(
        "Exit status: 0 every write written and verified; 1 at least one write failed (its row says which\n"
        "error); 9 the file's checksum disagrees with its blocks (nothing written); 64 refused or bad "
        "usage;\n"
        "65 format error; 66 the file cannot be opened; 130 interrupted.\n"
        "What each error means, its likely causes and what to do: docs/errors.md.\n"
        "A record the database did not take waits in the outbox (see tav-cli records); the status stays the "
        "writes'.");
    cmd->add_option("FILE", o->file, "Firmware file (.tav container or .hex)")->required();
    cmd->add_option("--port", o->ports, "COMn, or a serial device path; once per cable")->required();
    cmd->add_option("--rounds", o->rounds, "Writes per port (default: until interrupted)")
        ->check(CLI::Range(1, 1'000'000));
    AddCommonWriteOptions(*cmd, *o);
    cmd->add_flag(
        "--ask-unit", o->askUnit,
        "Before each radio's write, ask on the terminal for its unit (typed, or a barcode scanner's line)");
    AddStationServiceOptions(*cmd, o->service);
    cmd->callback([&action, o] { action = [o] { return RunStationCommand(*o); }; });
}

}  // namespace tav::cli
