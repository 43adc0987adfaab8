#pragma once
// What `write` and `station` share: their options, the access code of a
// guarded mode, the file's preparation, and the debug and write logs.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "app/logging.h"
#include "app/run_mode.h"
#include "cli/json_out.h"
#include "cli/provenance_options.h"
#include "image/fw_file_info.h"
#include "job/write_job.h"
#include "job/write_preparation.h"
#include "job/write_report.h"
#include "job/write_trace.h"
#include "records/records_sender.h"

namespace tav::cli {

// The options both commands take, as `write` has them.
struct CommonWriteOptions {
    int baud = 38400;
    std::string cable;  // empty: the port list's cable for the port
    RunMode mode = Normal;
    bool yes = false;
    std::string debugLog;
    std::string writeLog;
    std::string records;   // ODBC connection string, DSN name or @FILE; empty: no database
    std::string station;   // the station the records name; empty: STATION= of the settings, else the host
    std::string traceDir;  // where a failed write's line trace is saved; empty: traces/ beside the outbox
    bool accessCodeStdin = false;
    ScriptOutputOptions output;    // --json, --quiet
    ProvenanceOptions provenance;  // --signature, --trusted-key, --line
};

void AddCommonWriteOptions(CLI::App& cmd, CommonWriteOptions& o);

// The cable code of a port: the --cable value (lc20, lc40, lc40s, lc60), or
// when none was given the cable the port list names for it.
CableCode CableCodeOfPort(const std::string& cableOption, int cableType);

// The guarded modes need their access code, asked as the window asks it.
// False (with the reason on stderr) when it was refused.
bool GrantMode(RunMode mode, bool accessCodeStdin);

// The debug log at path, written at level 1; null for an empty path. Checks
// first that the file can be written (the log itself never reports a
// failure) and says on stderr why not: then *ok is false.
std::unique_ptr<Logging> OpenDebugLog(const std::string& path, bool* ok);

// Loads, builds and checks the file as the WRITE button does, for the port
// given by its number, device and cable.
PreparedWrite PrepareFile(FWFileInfo& image, const std::string& file, int portNumber,
                          const std::string& device, CableCode cable, const CommonWriteOptions& o);

// The exit status of a prepared write that cannot start, kExitOk when it can.
// The message of a stop is the caller's to print.
int StartStatus(const PreparedWrite& prepared);

// Opens the debug log and makes sure the write log can be appended to, before
// any radio is touched; says on stderr why not (then false). `radios` names
// what was then not written ("the radio", "any radio").
bool OpenLogs(const CommonWriteOptions& o, const char* radios, std::unique_ptr<Logging>& debugLog);

// The records of this run: null without --records (or RECORDS= in the
// settings file when settingsKey is set). False, with the reason on stderr,
// for a connection string that must not be used at all (a password typed on
// the command line); a connection that merely fails is said after each write.
bool OpenRecords(const std::string& option, bool settingsKey, std::unique_ptr<RecordsSender>& sender);

// The connection of `records` and of write/station: --records, else RECORDS=
// in [Initialize] of the settings file. An empty text when neither is given.
std::string RecordsConnectionValue(const std::string& option, bool* fromCommandLine);

// The records of a write or a station: OpenRecords for --records, the
// station's name, and an outbox that can be appended to, all before any
// radio is touched; says on stderr why not (then false).
bool OpenWriteRecords(const CommonWriteOptions& o, const char* radios,
                      std::unique_ptr<RecordsSender>& sender);

// Why a value cannot go into a column of `size` characters (the table's,
// as a server counts them); empty when it fits.
std::string TooLongForColumn(const char* what, const std::string& value, std::size_t size);

// Keeps the trace of a write that failed (job/write_trace.h) in --trace-dir,
// else in traces/ beside the outbox, with the adapter of portNumber as the
// system tells it.
KeptTrace KeepFailedWriteTrace(const CommonWriteOptions& o, const WriteFacts& facts,
                               const WriteThreadOutcome& outcome, int portNumber, const std::string& recordId,
                               std::chrono::system_clock::time_point start);

// The "trace" member's value of a write's JSON object: its path, or null.
std::string TraceJson(const KeptTrace& trace);

// The exit status, once no driver call of the records is left running: a
// driver that does not answer must not hold the program up.
int FinishWithRecords(std::unique_ptr<RecordsSender>& sender, int status);

}  // namespace tav::cli
