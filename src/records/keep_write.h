#pragma once
// What happens to a write once it ended: its record and its CSV row, in an
// order that a kill at any point leaves recoverable, and where the record
// went.
#include <string>

#include "records/records_sender.h"
#include "records/write_log.h"

namespace tav {

enum class RecordStored {
    None,      // no record was made, or it is kept nowhere
    Outbox,    // it waits in the outbox
    Rejected,  // the database refused its values: set aside beside the outbox
    Database,  // the database has it
};

// "none", "outbox", "rejected", "database".
const char* RecordStoredName(RecordStored stored);

struct KeptWrite {
    std::string recordId;  // empty when no record was made
    RecordStored stored = RecordStored::None;
    std::string recordNotice;  // what to tell of the record; empty when the database has it
    RecordsError logError;     // why the row is not in the write log; none when it is, or there is none
};

// Keeps a finished write: its record in the outbox (naming the write log its
// row goes to), then its row in the write log, then gives the database at
// most kRecordWaitBound to take the record. A record the outbox cannot take
// goes straight to the database, and the notice says where the write is
// kept. records: null without records; logPath: empty without a write log.
// recordId: the id the record takes (a new one when empty: the caller names
// it beforehand when a trace of the write names it too); trace: the failed
// write's trace, which the record carries to the database (cut at
// kMaxRecordTraceBytes).
KeptWrite KeepWrite(RecordsSender* records, const std::string& logPath, const WriteLogRow& row,
                    const std::string& recordId = {}, const std::string& trace = {});

}  // namespace tav
