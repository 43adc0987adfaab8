#pragma once
// What the window's result line says of the write records (RECORDS=), with
// no box in the way of the next radio: a record the database did not take
// waits in the outbox, and the line says so with the count; once the outbox
// has drained, the line after that write says so.
#include <string>

#include "records/records_sender.h"

namespace tav {

struct RecordsLine {
    bool lost = false;  // the record could not even be kept in the outbox
    int waiting = 0;    // records in the outbox after the write
};

// Keeps the write's record and gives the database its bound, as every front
// end does (KeepAndSend); notice is what KeepAndSend would say (empty when
// the database took it).
RecordsLine KeepRecordAndSay(RecordsSender& sender, const WriteLogRow& row, std::string& notice);

// The text after the last result: "record waits in the outbox (3 waiting)",
// "outbox sent: every record is in the database" when waitingBefore records
// had waited and none does now, or empty when there is nothing to say.
std::string RecordsLineText(const RecordsLine& now, int waitingBefore);

}  // namespace tav
