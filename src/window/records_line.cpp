/*
 * Turns how a write's record was kept, and what the outbox holds now, into the result line's words
 * on records and on the line trace.
 */
#include "window/records_line.h"

#include "app/shown_text.h"

namespace tav {

RecordsLine RecordsLineOf(const KeptWrite& kept, const Outbox& outbox) {
    RecordsLine line;
    if (kept.stored == RecordStored::None) {
        line.lost = true;
        return line;
    }
    // A pass may still go on without us: what waits is what the outbox holds now.
    OutboxState state;
    // A nonzero Read result counts as 1 waiting; otherwise 3 pending records show as 3.
    line.waiting = outbox.Read(state) ? 1 : int(state.pending.size());
    return line;
}

std::string RecordsLineText(const RecordsLine& now, int waitingBefore) {
    if (now.lost) return "the record could not be kept: the outbox cannot be written";
    if (now.waiting > 0) return "record waits in the outbox (" + std::to_string(now.waiting) + " waiting)";
    if (waitingBefore > 0) return "outbox sent: every record is in the database";
    return {};
}

std::string TraceLineText(const KeptTrace& trace) {
    if (trace.text.empty()) return {};
    // An error outranks the path: a trace with text and an error says why it was not saved.
    if (!trace.error.empty()) return "line trace not saved: " + trace.error;
    return "line trace: " + ShownBounded(trace.path);
}

}  // namespace tav
