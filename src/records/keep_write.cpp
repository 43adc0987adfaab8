/*
 * Keeps a finished write in three steps. First its record goes into the outbox, naming the write
 * log. Then the CSV row is appended to the log, and the outbox entry is marked LogWritten. Last,
 * the database gets a bounded wait. The outcome comes from the sender's result: a failed outbox
 * keep falls back to a direct send, and a refused record is set aside. A record stored or cleanly
 * answered counts as in the database; otherwise it waits in the outbox with a notice.
 */
#include "records/keep_write.h"

#include <algorithm>

namespace tav {

namespace {

// Where the write is still kept when its record could be kept nowhere.
std::string StillKeptIn(const std::string& logPath, const RecordsError& logError, const WriteLogRow& row) {
    // Only when a log path is set and its append succeeded does the log hold the write.
    if (!logPath.empty() && !logError) return "the write is kept only in the write log " + logPath;
    // Without the log, the notice spells out port, unit (or "not given") and result, so the write
    // can be copied down from the message.
    return "the write is kept nowhere: note it by hand (port " + row.port + ", unit " +
           (row.unit.empty() ? std::string("not given") : row.unit) + ", result " +
           WriteLogOneLine(row.result) + ")";
}

// The trace as a record carries it: whole, or cut at the bound with a last
// line that says so.
std::string RecordTrace(const std::string& trace) {
    if (trace.size() <= kMaxRecordTraceBytes) return trace;
    std::string cut = trace.substr(0, kMaxRecordTraceBytes);
    // The cut falls back to just after the last newline within the bound, so no half line is sent.
    // Example with a bound of 10 and "ab\ncdefghijkl\n": the cut is "ab\n" plus the marker line.
    // With no newline, only the marker line remains.
    cut.resize(cut.rfind('\n') == std::string::npos ? 0 : cut.rfind('\n') + 1);
    return cut + "# cut: the trace's file holds " + std::to_string(trace.size()) + " bytes\n";
}

}  // namespace

const char* RecordStoredName(RecordStored stored) {
    switch (stored) {
        case RecordStored::Outbox:
            return "outbox";
        case RecordStored::Rejected:
            return "rejected";
        case RecordStored::Database:
            return "database";
        case RecordStored::None:
            break;
    }
    // Any value outside the named cases also gives "none".
    return "none";
}

KeptWrite KeepWrite(RecordsSender* records, const std::string& logPath, const WriteLogRow& row,
                    const std::string& recordId, const std::string& trace) {
    KeptWrite kept;
    WriteRecord record;
    RecordsError keepError;
    if (records) {
        record = MakeWriteRecord(row, records->station());
        // A caller's id replaces the generated one only when IsRecordId accepts it. Otherwise the
        // record keeps MakeWriteRecord's id.
        if (IsRecordId(recordId)) record.id = recordId;
        record.trace = RecordTrace(trace);
        kept.recordId = record.id;
        // In the outbox first, naming the log: a kill before the row leaves
        // it for the next pass to add.
        keepError = records->Keep(record, logPath);
    }
    if (!logPath.empty()) {
        kept.logError = AppendWriteLogRow(logPath, row);
        // The entry is marked only when both the outbox and the log took the write.
        if (!kept.logError && records && !keepError)
            Outbox(records->outbox()).Mark(OutboxMark::LogWritten, record.id);
    }
    // Without records only the log outcome is told: recordId stays empty and stored stays None.
    if (!records) return kept;

    // A record the outbox did not take is sent on its own. Otherwise Sync sends the outbox, which
    // holds it. Both wait at most kRecordWaitBound.
    const SyncResult result =
        keepError ? records->SendDirect(record, kRecordWaitBound) : records->Sync(kRecordWaitBound);
    // The record is looked up by id, since a sync may report other outbox records too.
    const bool stored =
        std::find(result.stored.begin(), result.stored.end(), record.id) != result.stored.end();
    const auto rejected = std::find_if(result.rejected.begin(), result.rejected.end(),
                                       [&](const RejectedRecord& r) { return r.record.id == record.id; });
    if (keepError) {
        kept.stored = stored ? RecordStored::Database : RecordStored::None;
        kept.recordNotice = "The write's record could not be kept in the outbox " + records->outbox().path() +
                            " (" + keepError.text + ")" +
                            (stored ? "; it went straight to the database"
                                    : "; nor did the database take it (" + result.error.text +
                                          "): " + StillKeptIn(logPath, kept.logError, row)) +
                            ". Free the disk or fix the folder's permissions.";
    } else if (rejected != result.rejected.end()) {
        kept.stored = RecordStored::Rejected;
        kept.recordNotice = "The database refused the write's record (" + rejected->diagnostic +
                            "); it was set aside in " + records->outbox().rejectedPath() +
                            " and does not hold up the records after it (see tav-cli records status).";
    } else if (stored || (result.answered && !result.error)) {
        kept.stored = RecordStored::Database;
    } else {
        kept.stored = RecordStored::Outbox;
        // Anything else leaves the record waiting in the outbox, with RecordNotice telling why.
        kept.recordNotice = RecordNotice(result, records->outbox());
    }
    return kept;
}

}  // namespace tav
