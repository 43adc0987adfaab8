#pragma once
// What the window's result line says of the write records (RECORDS=), with
// no box in the way of the next radio: a record the database did not take
// waits in the outbox, and the line says so with the count; once the outbox
// has drained, the line after that write says so.
#include <string>

#include "job/write_trace.h"
#include "records/keep_write.h"
#include "records/outbox.h"

namespace tav {

struct RecordsLine {
    bool lost = false;  // the record could not even be kept in the outbox
    int waiting = 0;    // records in the outbox after the write
};

// What the line says after KeepWrite kept a write: lost when the record is
// kept nowhere, else the records the outbox holds now.
RecordsLine RecordsLineOf(const KeptWrite& kept, const Outbox& outbox);

// The text after the last result: "record waits in the outbox (3 waiting)",
// "outbox sent: every record is in the database" when waitingBefore records
// had waited and none does now, or empty when there is nothing to say.
std::string RecordsLineText(const RecordsLine& now, int waitingBefore);

// The result line's word on a failed write's trace: "line trace: PATH",
// "line trace not saved: why", or empty when the write kept none.
std::string TraceLineText(const KeptTrace& trace);

}  // namespace tav
