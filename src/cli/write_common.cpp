/*
 * Shared steps of the write commands. It registers their options, grants the guarded run modes,
 * and opens the debug log, the CSV write log and the records sender. It also loads an image into a
 * prepared write, maps that write's stop to an exit status and keeps a failed write's trace. Each
 * opener prints its refusal on standard error, saying nothing was written, and returns false. The
 * caller holds the records sender in a unique_ptr and releases it through FinishWithRecords, which
 * ends the process at once while the sender is still busy.
 */
#include "cli/write_common.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "access/access_code_store.h"
#include "access/secret_input.h"
#include "app/ascii_text.h"
#include "app/debug_output.h"
#include "app/log_file.h"
#include "app/notice.h"
#include "app/path_join.h"
#include "app/shown_text.h"
#include "app/utf8_path.h"
#include "cli/commands.h"
#include "cli/run_mode_option.h"
#include "records/outbox.h"
#include "records/write_log.h"
#include "settings/profile.h"
#include "settings/settings.h"

namespace tav::cli {

void AddCommonWriteOptions(CLI::App& cmd, CommonWriteOptions& o) {
    cmd.add_option("--baud", o.baud, "Line speed")
        ->check(CLI::IsMember({38400, 115200, 230400}))
        ->capture_default_str();
    // Matched without regard to case and then lowered, so the stored value is always one of the
    // four lower-case names listed.
    cmd.add_option("--cable", o.cable, "Cable on the port (default: as the port list names it, else lc20)")
        ->check(CLI::IsMember({"lc20", "lc40", "lc40s", "lc60"}, CLI::ignore_case))
        ->transform([](std::string s) {
            for (char& c : s) c = AsciiLower(c);
            return s;
        });
    AddRunModeOption(cmd, o.mode, "Run mode; manufacturing and dump ask for the access code");
    cmd.add_flag("--yes", o.yes, "Answer OK to the product question of the manufacturing mode");
    cmd.add_option("--debug-log", o.debugLog, "Write the log lines of the write to this file");
    cmd.add_option("--log", o.writeLog, "Append a row for each write to this CSV write log");
    cmd.add_option("--records", o.records,
                   "Also store each write's record in a database: an ODBC connection string, a DSN name, or "
                   "@FILE holding one (a password comes from the DSN, $TAV_RECORDS_PASSWORD or the file)");
    cmd.add_option(
        "--station", o.station,
        "The station the records name (default: STATION= in the settings file, else the host name)");
    cmd.add_option("--trace-dir", o.traceDir,
                   "Save the line's trace of a failed write in this folder (default: traces/ beside the "
                   "records' outbox; tav-cli trace show reads it, radio-sim --replay plays it back)");
    cmd.add_flag("--access-code-stdin", o.accessCodeStdin, "Read the access code from standard input");
    AddScriptOutputOptions(cmd, o.output, "one JSON object per write");
    AddProvenanceOptions(cmd, o.provenance, true);
}

CableCode CableCodeOfPort(const std::string& cableOption, int cableType) {
    // An empty option defers to the cable type from the port list. An option that names none of
    // the three codes checked below gives NoCable.
    if (cableOption.empty()) return CableCodeFor(cableType);
    // The names are the write log's (CableName), read the other way.
    for (const CableCode code : {CableLc40, CableLc40S, CableLc60})
        if (cableOption == CableName(code)) return code;
    return NoCable;
}

// The guarded modes need their access code, asked as the window asks it.
bool GrantMode(RunMode mode, bool accessCodeStdin) {
    // Only Manufacturing and Dump are guarded; every other mode is granted without a prompt.
    if (mode != Manufacturing && mode != Dump) return true;
    AccessCodeStore store(AccessCodeFilePath(ProgramDir()));
    if (!store.Load()) {
        // The code cannot be checked at all: not a wrong or missing code.
        std::cerr << "Access to the " << AccessCodeKey(mode) << " mode was refused: the access-code file "
                  << store.path() << " cannot be read (" << store.loadError() << "). It must be readable "
                  << "by every user of the program (chmod 644 " << store.path() << ", as its owner or root), "
                  << "or store the code again with tav-cli access-code set " << AccessCodeKey(mode)
                  << ". Nothing was written.\n";
        return false;
    }
    RunMode granted;
    // --access-code-stdin reads the code from standard input instead of prompting on the terminal.
    // Both prompts go through the same check against the loaded store.
    if (accessCodeStdin) {
        StreamAccessPrompt prompt(stdin);
        granted = CheckRunModeAccess(mode, prompt, store);
    } else {
        TerminalAccessPrompt prompt;
        granted = CheckRunModeAccess(mode, prompt, store);
    }
    // CheckRunModeAccess returns the mode it granted, and anything other than the mode asked for
    // is a refusal. The message adds a hint when the store holds no code for that mode.
    if (granted == mode) return true;
    std::cerr << "Access to the " << AccessCodeKey(mode)
              << " mode was refused: the access code was not given or is "
              << "wrong" << (store.HasCode(mode) ? "" : " (no access code is set for this mode)")
              << ". Nothing was written.\n";
    return false;
}

std::unique_ptr<Logging> OpenDebugLog(const std::string& path, bool* ok) {
    *ok = true;
    // No path means no debug log. The function returns nullptr with ok still true, so callers can
    // tell "none asked for" from "refused" only through ok.
    if (path.empty()) return nullptr;
    // Only a plain file that is a debug log (or new) is appended to: opening
    // a FIFO would wait for a reader, and a link or another file is no log.
    std::string refusal = DebugLogRefusal(path);
    if (refusal.empty()) {
        // The log itself never reports a failure: make sure now that it can be written.
        std::FILE* probe = OpenLogForAppend(path);
        // The probe only proves that the file opens for appending, and it is closed at once.
        if (probe)
            std::fclose(probe);
        else
            refusal = "it cannot be written";
    }
    if (!refusal.empty()) {
        std::cerr << "The debug log cannot be used: " << refusal << ". Nothing was written to the radio.\n";
        *ok = false;
        return nullptr;
    }
    // The path is split into folder and file name. A bare file name has an empty parent, so "."
    // stands in for it.
    const std::filesystem::path p = PathFromUtf8(path);
    std::string folder = Utf8FromPath(p.parent_path());
    if (folder.empty()) folder = ".";
    // Notices go to the same file as the write's log lines.
    SetNoticeLog(folder, Utf8FromPath(p.filename()));
    return std::make_unique<Logging>(folder, Utf8FromPath(p.filename()), 1, LogWriting::Background);
}

PreparedWrite PrepareFile(FWFileInfo& image, const std::string& file, int portNumber,
                          const std::string& device, CableCode cable, const CommonWriteOptions& o) {
    WriteRequest request;
    request.path = file;
    request.portNumber = portNumber;
    request.device = device;
    request.cableCode = cable;
    request.baudRate = o.baud;
    request.runMode = o.mode;
    // The write log, the records, the JSON object and a failed write's trace
    // name the bytes loaded.
    request.hashFile = true;
    // Text from the preparation goes to the debug output.
    return PrepareWrite(image, request, [](const std::string& text) { DebugOutput(text); });
}

// A baud rate that is missing, or that breaks its rule, counts as a usage error. WriteStop::None
// falls through to success.
int StartStatus(const PreparedWrite& prepared) {
    switch (prepared.stop) {
        case WriteStop::None:
            break;
        case WriteStop::CannotOpen:
            return kExitCannotOpen;
        case WriteStop::FormatError:
            return kExitFormat;
        case WriteStop::CheckSum:
            return kExitCheckSum;
        case WriteStop::NoBaudRate:
        case WriteStop::BaudRule:
            return kExitUsage;
    }
    return kExitOk;
}

bool OpenLogs(const CommonWriteOptions& o, const char* radios, std::unique_ptr<Logging>& debugLog) {
    bool debugLogOk = true;
    // The debug log is checked before the write log, so its refusal is the one reported when both
    // are bad. radios is used only in the messages.
    debugLog = OpenDebugLog(o.debugLog, &debugLogOk);
    if (!debugLogOk) return false;
    if (!o.writeLog.empty()) {
        if (const RecordsError error = PrepareWriteLog(o.writeLog)) {
            std::cerr << "The write log cannot be used: " << error.text << "; nothing was written to "
                      << radios << ".\n";
            return false;
        }
    }
    return true;
}

std::string RecordsConnectionValue(const std::string& option, bool* fromCommandLine) {
    *fromCommandLine = !option.empty();
    // A command-line value wins. Only without one is the records key read from the settings file,
    // and that value is then passed to WarnOfExposedPassword together with the settings file's
    // path.
    if (!option.empty()) {
        WarnOfExposedPassword(option, {});
        return option;
    }
    const std::string settingsFile = JoinPath(SettingsDir(ProgramDir()), kSettingsFileName);
    IniProfile profile(settingsFile);
    const std::string value = profile.ReadString(kSectionInitialize, kKeyRecords, "");
    WarnOfExposedPassword(value, settingsFile);
    return value;
}

bool OpenRecords(const std::string& option, bool settingsKey, std::unique_ptr<RecordsSender>& sender) {
    sender.reset();
    bool fromCommandLine = true;
    // settingsKey decides whether an empty option falls back to the settings file. Without it, the
    // option alone counts and is treated as given on the command line.
    const std::string value = settingsKey ? RecordsConnectionValue(option, &fromCommandLine) : option;
    // An empty value means no records: the function returns true and sender stays null.
    if (value.empty()) return true;
    if (!settingsKey) WarnOfExposedPassword(value, {});
    const char* password = std::getenv(kRecordsPasswordVariable);
    const RecordsConnection connection = ResolveRecordsConnection(value, fromCommandLine, password);
    // Of the faults the resolution can report, only a password on the command line stops the
    // command. Any other result still yields a sender.
    if (connection.error.fault == RecordsFault::PasswordOnCommandLine) {
        std::cerr << "The records connection is refused: " << connection.error.text
                  << ". Nothing was written.\n";
        return false;
    }
    sender = std::make_unique<RecordsSender>(Outbox(OutboxPath(SettingsDir(ProgramDir()))),
                                             OdbcStoreFactory(connection, password));
    return true;
}

bool OpenWriteRecords(const CommonWriteOptions& o, const char* radios,
                      std::unique_ptr<RecordsSender>& sender) {
    // Called with settingsKey false, so for writes only --records counts and the settings file's
    // records key is not read.
    if (!OpenRecords(o.records, false, sender)) return false;
    if (!sender) return true;
    IniProfile profile(JoinPath(SettingsDir(ProgramDir()), kSettingsFileName));
    // --station wins over the settings file's value, and an empty result is passed on unchanged.
    const std::string station =
        o.station.empty() ? profile.ReadString(kSectionInitialize, kKeyStation, "") : o.station;
    if (const std::string tooLong = TooLongForColumn("station name", station, kStationColumnSize);
        !tooLong.empty()) {
        std::cerr << tooLong << "; nothing was written to " << radios << ".\n";
        return false;
    }
    sender->SetStation(station);
    // The outbox is prepared now, so a full disk or a denied folder stops the command before any
    // radio is written.
    if (const RecordsError error = sender->outbox().Prepare()) {
        std::cerr
            << "The records' outbox cannot be written: " << error.text
            << ". Free the disk or fix the folder's permissions (or set TAV_OUTBOX to a writable file); "
               "nothing was written to "
            << radios << ".\n";
        return false;
    }
    return true;
}

std::string TooLongForColumn(const char* what, const std::string& value, std::size_t size) {
    // UTF-16 units: what the widest server's text column counts (a character
    // beyond the first 65536 takes two), never fewer than characters.
    std::size_t units = 0;
    // Each byte that is not a continuation byte adds one unit, and each four-byte lead adds one
    // more. For example, "é" (2 bytes) counts 1 and a 4-byte character counts 2.
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;
        if (byte >= 0xF0) ++units;
    }
    if (units <= size) return {};
    return std::string("The ") + what + " is " + std::to_string(units) +
           " characters long; the records hold at most " + std::to_string(size);
}

int FinishWithRecords(std::unique_ptr<RecordsSender>& sender, int status) {
    // Without a busy sender, reset runs its destructor normally and the status goes back to the
    // caller.
    if (sender && sender->busy()) {
        // Its thread waits in a driver: end without running the library's
        // clean-up under it.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        FlushNoticeLog();
        std::_Exit(status);
    }
    sender.reset();
    return status;
}

KeptTrace KeepFailedWriteTrace(const CommonWriteOptions& o, const WriteFacts& facts,
                               const WriteThreadOutcome& outcome, int portNumber, const std::string& recordId,
                               std::chrono::system_clock::time_point start) {
    // Outcomes that KeepsTrace rejects give an empty KeptTrace, whose empty path TraceJson prints
    // as null.
    if (!KeepsTrace(outcome)) return {};
    const std::string folder =
        o.traceDir.empty() ? DefaultTraceFolder(SettingsDir(ProgramDir())) : o.traceDir;
    return KeepWriteTrace(folder, facts, outcome, portNumber, recordId, start);
}

std::string TraceJson(const KeptTrace& trace) {
    return trace.path.empty() ? std::string("null") : JsonString(trace.path);
}

}  // namespace tav::cli
