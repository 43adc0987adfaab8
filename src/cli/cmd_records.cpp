// tav-cli records sync|status|export|summary [--records CONN] [filters]
// The write records of this PC's outbox and of the line's database: send
// what waits, say what waits, read the rows back, and tell which bay or cable
// fails more than the others.
#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/path_join.h"
#include "cli/commands.h"
#include "cli/write_common.h"
#include "records/records_report.h"
#include "records/records_sender.h"
#include "settings/settings.h"

namespace tav::cli {

namespace {

using namespace std::chrono_literals;

// How long a command waits for the database before it gives up.
constexpr auto kCommandBound = 60s;

// Options shared by the four subcommands of `records`: one object is filled by whichever
// subcommand is parsed. Sync and status read only records; export and summary also read filter,
// result and format.
struct RecordsOptions {
    std::string records;
    RecordFilter filter;
    // Empty when --result is not given. ReadRows turns it into filter.result: -1 when empty, 0 for
    // "ok", 1 for anything else.
    std::string result;  // ok or failed
    std::string format = "csv";
};

// Runs fn on a thread of its own and waits at most bound: a driver that
// does not answer must not hold the command up. Nothing when it did not end.
template <typename T, typename Fn>
std::optional<T> Bounded(Fn fn, std::chrono::milliseconds bound) {
    // The task is held by a shared_ptr so the detached thread keeps it alive after Bounded has
    // returned on a timeout.
    auto task = std::make_shared<std::packaged_task<T()>>(std::move(fn));
    std::future<T> result = task->get_future();
    // Detached, so a thread still blocked in the driver is left running. Callers that get nothing
    // end the process with std::_Exit rather than returning normally.
    std::thread([task] { (*task)(); }).detach();
    // With a 15 s bound, a driver that answers after 16 s gives nullopt here, and its late result
    // is dropped along with the task.
    if (result.wait_for(bound) != std::future_status::ready) return std::nullopt;
    // get() rethrows here any exception that fn threw on the other thread.
    return result.get();
}

// Names the settings file by joining the settings directory of the program's directory with
// kSettingsFileName.
std::string NoConnectionText() {
    return "No database is named: give --records CONNECTION, or RECORDS= in [Initialize] of " +
           JoinPath(SettingsDir(ProgramDir()), kSettingsFileName) + ".";
}

// The connection, and a store for it; false (said on stderr) when there is none.
bool ConnectionOf(const std::string& option, RecordsConnection& connection) {
    // RecordsConnectionValue sets this to tell whether the value came from --records rather than
    // the settings. It is then passed to ResolveRecordsConnection.
    bool fromCommandLine = false;
    const std::string value = RecordsConnectionValue(option, &fromCommandLine);
    // An empty value means neither --records nor the settings gave a connection.
    if (value.empty()) {
        std::cerr << NoConnectionText() << '\n';
        return false;
    }
    // The password comes only from the environment. getenv gives null when the variable is unset,
    // and that null is passed on as is.
    connection = ResolveRecordsConnection(value, fromCommandLine, std::getenv(kRecordsPasswordVariable));
    if (connection.error) {
        std::cerr << "The records connection cannot be used: " << connection.error.text << ".\n";
        return false;
    }
    return true;
}

// Sends the outbox within kCommandBound. Counts go on one stdout line; each refusal and any error
// goes on stderr.
int Sync(const RecordsOptions& o) {
    std::unique_ptr<RecordsSender> sender;
    // A false return from OpenRecords is treated as bad usage. A true return that leaves sender
    // null means no database is named.
    if (!OpenRecords(o.records, true, sender)) return kExitUsage;
    if (!sender) {
        std::cerr << NoConnectionText() << '\n';
        return kExitUsage;
    }
    const SyncResult r = sender->Sync(kCommandBound);
    std::cout << r.sent << " sent, " << r.waiting << " waiting";
    // Refused records are counted and named by the file they were set aside in. Damaged ones are
    // counted on the same line.
    if (!r.rejected.empty())
        std::cout << ", " << r.rejected.size() << " refused (set aside in " << sender->outbox().rejectedPath()
                  << ")";
    if (r.damaged > 0)
        std::cout << ", " << r.damaged << " damaged (see " << sender->outbox().damagedPath() << ")";
    std::cout << '\n';
    // One stderr line per refused record, with its id, port, unit and the database's diagnostic.
    for (const RejectedRecord& rejected : r.rejected)
        std::cerr << "The database refused the record " << rejected.record.id << " ("
                  << rejected.record.row.port << ", unit " << rejected.record.row.unit
                  << "): " << rejected.diagnostic << ".\n";
    if (r.logError)
        std::cerr << "A write's CSV row could not be added to its log: " << r.logError.text << ".\n";
    if (r.error) std::cerr << "Not everything could be sent: " << r.error.text << ".\n";
    // Exit 0 only when there was no error, the database answered and nothing was refused. Damaged
    // records and a log error alone do not change the status.
    const bool all = !r.error && r.answered && r.rejected.empty();
    return FinishWithRecords(sender, all ? kExitOk : 1);
}

// What `records status` says of how far the server let a record go.
const char* ReachedText(const StoreCheck& check) {
    // Names the last step the server check reached. Each step before Ready says where it stopped,
    // and Ready falls through to "yes".
    switch (check.reached) {
        case StoreStep::Connect:
            return "no";
        case StoreStep::Login:
            return "reached, login refused (user or password)";
        case StoreStep::Table:
            return "reached, the table tav_write cannot be used";
        case StoreStep::Insert:
            // At the Insert step, a NoRight fault is told apart from any other failure to store.
            return check.error.fault == RecordsFault::NoRight
                       ? "reached, no INSERT right on tav_write"
                       : "reached, a record cannot be stored in tav_write";
        case StoreStep::Ready:
            break;
    }
    return "yes";
}

// Reports the local outbox first, which needs no database. Then it resolves the connection and
// runs a server check bounded to 15 s.
int Status(const RecordsOptions& o) {
    const Outbox outbox(OutboxPath(SettingsDir(ProgramDir())));
    OutboxState state;
    if (const RecordsError readError = outbox.Read(state)) {
        std::cerr << "The outbox cannot be read: " << readError.text << ".\n";
        return 1;
    }
    std::cout << "outbox: " << outbox.path() << '\n' << "waiting: " << state.pending.size() << '\n';
    // The front record is shown as the oldest, and its age is now minus its row's end. A row that
    // ended 90 s ago prints "(90 s ago)".
    if (!state.pending.empty()) {
        const auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() -
                                                                          state.pending.front().row.end);
        std::cout << "oldest: " << Iso8601Local(state.pending.front().row.end) << " (" << age.count()
                  << " s ago)\n";
    }
    // Adds the damaged entries of this read to the count the outbox reports on its own.
    std::cout << "damaged: " << state.damaged.size() + std::size_t(outbox.DamagedCount()) << '\n';
    std::vector<RejectedRecord> rejected;
    outbox.ReadRejected(rejected);
    std::cout << "refused: " << rejected.size();
    if (!rejected.empty()) std::cout << " (set aside in " << outbox.rejectedPath() << ")";
    std::cout << '\n';
    // Each refused record gets a line: id, local end time, port, unit ("-" when empty) and
    // diagnostic.
    for (const RejectedRecord& r : rejected)
        std::cout << "  " << r.record.id << "  " << Iso8601Local(r.record.row.end) << "  "
                  << r.record.row.port << "  unit " << (r.record.row.unit.empty() ? "-" : r.record.row.unit)
                  << ": " << r.diagnostic << '\n';
    RecordsConnection connection;
    // A missing or unusable connection is reported only after the outbox lines, and gives the
    // usage status.
    if (!ConnectionOf(o.records, connection)) return kExitUsage;
    std::cout << "server: " << connection.shown << '\n';
    const StoreFactory factory = OdbcStoreFactory(connection, std::getenv(kRecordsPasswordVariable));
    // The factory is copied into the lambda, so the detached thread uses nothing of this frame
    // after a timeout. A fresh store from factory() runs Check.
    const auto checked = Bounded<StoreCheck>([factory] { return factory()->Check(); }, 15s);
    // On a timeout stdout is flushed by hand, because std::_Exit ends the process without flushing
    // streams or running destructors. The check thread may still be blocked.
    if (!checked) {
        std::cout << "reachable: no (no answer within 15 s)\n";
        std::cout.flush();
        std::_Exit(1);
    }
    std::cout << "reachable: " << ReachedText(*checked) << '\n';
    // Only Ready is success; any other step puts the check's error text on stderr and returns 1.
    if (checked->reached == StoreStep::Ready) return kExitOk;
    std::cerr << checked->error.text << '\n';
    return 1;
}

// Reads the rows the filter lets through; false (said on stderr) when it cannot.
bool ReadRows(const RecordsOptions& o, std::vector<WriteRecord>& rows) {
    RecordsConnection connection;
    if (!ConnectionOf(o.records, connection)) return false;
    const StoreFactory factory = OdbcStoreFactory(connection, std::getenv(kRecordsPasswordVariable));
    RecordFilter filter = o.filter;
    // The CLI validator lets only "ok" or "failed" through, so "failed" maps to 1. For example,
    // `--result ok` selects result 0.
    filter.result = o.result.empty() ? -1 : (o.result == "ok" ? 0 : 1);
    using Read = std::pair<RecordsError, std::vector<WriteRecord>>;
    // The factory and the filter are captured by value, so the read refers to nothing in o or in
    // this frame if it outlives the bound.
    const auto read = Bounded<Read>(
        [factory, filter] {
            Read r;
            r.first = factory()->Select(filter, r.second);
            return r;
        },
        kCommandBound);
    // Same as status: on a timeout the process ends at once, after stderr is flushed.
    if (!read) {
        std::cerr << "The database did not answer within " << kCommandBound.count() << " s.\n";
        std::cerr.flush();
        std::_Exit(1);
    }
    // A Select error, tested through its bool, returns nothing, even if some rows were filled.
    if (read->first) {
        std::cerr << "The records cannot be read: " << read->first.text << ".\n";
        return false;
    }
    rows = read->second;
    return true;
}

int Export(const RecordsOptions& o) {
    std::vector<WriteRecord> rows;
    if (!ReadRows(o, rows)) return 1;
    // JSON only for --format json; otherwise CSV, which is also the default.
    std::cout << (o.format == "json" ? RecordsJson(rows) : RecordsCsv(rows));
    return kExitOk;
}

int Summary(const RecordsOptions& o) {
    std::vector<WriteRecord> rows;
    if (!ReadRows(o, rows)) return 1;
    // The rows are grouped by SummarisePorts, and the result is printed as a table.
    std::cout << SummaryTable(SummarisePorts(rows));
    return kExitOk;
}

void AddConnectionOption(CLI::App& cmd, RecordsOptions& o) {
    cmd.add_option(
        "--records", o.records,
        "The database: an ODBC connection string, a DSN name, or @FILE holding one (default: RECORDS= "
        "in the settings file)");
}

void AddFilterOptions(CLI::App& cmd, RecordsOptions& o) {
    // The validator accepts a value by returning an empty string; any other string is the error
    // shown.
    const auto isoCheck = CLI::Validator(
        [](std::string& value) {
            return IsIsoDateOrTime(value) ? std::string()
                                          : "not a date (YYYY-MM-DD) or time (YYYY-MM-DDTHH:MM:SS+01:00)";
        },
        "ISO 8601");
    // The help text makes --since inclusive and --until exclusive, on a write's start.
    cmd.add_option("--since", o.filter.since, "Writes started at or after this date or time")
        ->check(isoCheck);
    cmd.add_option("--until", o.filter.until, "Writes started before this date or time")->check(isoCheck);
    cmd.add_option("--port", o.filter.port, "Only this port, as the write named it (COM3, /dev/ttyUSB0)");
    cmd.add_option("--product", o.filter.product, "Only this product name");
    cmd.add_option("--result", o.result, "Only written (ok) or failed writes")
        ->check(CLI::IsMember({"ok", "failed"}));
}

}  // namespace

// Each subcommand's callback only stores in action a lambda that runs later. Parsing fills o; the
// chosen command runs afterwards.
void AddRecordsCommand(CLI::App& app, Action& action) {
    // Shared so the action lambdas keep the options alive after this function returns.
    auto o = std::make_shared<RecordsOptions>();
    CLI::App* cmd =
        app.add_subcommand("records", "The write records: the outbox of this PC and the line's database");
    // Exactly one of sync, status, export or summary must follow.
    cmd->require_subcommand(1);
    cmd->footer(
        "Exit status: 0 done; 1 something could not be sent or read (the reason is on stderr); 64 bad usage "
        "or "
        "no database named.\nA password never goes on the command line: use a DSN, $TAV_RECORDS_PASSWORD, or "
        "--records @FILE.");
    CLI::App* sync = cmd->add_subcommand("sync", "Send the records that wait in the outbox, oldest first");
    AddConnectionOption(*sync, *o);
    // action is captured by reference, so it must outlive parsing; o is captured by value into the
    // stored lambda.
    sync->callback([&action, o] { action = [o] { return Sync(*o); }; });
    CLI::App* status = cmd->add_subcommand(
        "status", "How many records wait or were refused, and whether the server would store one");
    AddConnectionOption(*status, *o);
    status->callback([&action, o] { action = [o] { return Status(*o); }; });
    CLI::App* exportCmd = cmd->add_subcommand("export", "The database's rows as CSV or JSON");
    AddConnectionOption(*exportCmd, *o);
    AddFilterOptions(*exportCmd, *o);
    // capture_default_str shows "csv" as the default in the help.
    exportCmd->add_option("--format", o->format, "csv or json")
        ->check(CLI::IsMember({"csv", "json"}))
        ->capture_default_str();
    exportCmd->callback([&action, o] { action = [o] { return Export(*o); }; });
    CLI::App* summary = cmd->add_subcommand(
        "summary", "Per station, port and cable: writes, failures, rate, most frequent error");
    AddConnectionOption(*summary, *o);
    AddFilterOptions(*summary, *o);
    summary->callback([&action, o] { action = [o] { return Summary(*o); }; });
}

}  // namespace tav::cli
