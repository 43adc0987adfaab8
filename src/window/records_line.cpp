#include "window/records_line.h"

namespace tav {

RecordsLine KeepRecordAndSay(RecordsSender& sender, const WriteLogRow& row, std::string& notice) {
    RecordsLine line;
    const std::string kept = sender.Keep(MakeWriteRecord(row));
    if (!kept.empty()) {
        line.lost = true;
        notice = RecordNotice({}, kept, sender.outbox());
        return line;
    }
    const SyncResult synced = sender.Sync(kRecordWaitBound);
    notice = RecordNotice(synced, {}, sender.outbox());
    line.waiting = synced.waiting;
    if (!synced.answered) {
        // The pass goes on without us: what waits is what the outbox holds now.
        OutboxState state;
        line.waiting = sender.outbox().Read(state).empty() ? int(state.pending.size()) : 1;
    }
    return line;
}

std::string RecordsLineText(const RecordsLine& now, int waitingBefore) {
    if (now.lost) return "the record could not be kept: the outbox cannot be written";
    if (now.waiting > 0) return "record waits in the outbox (" + std::to_string(now.waiting) + " waiting)";
    if (waitingBefore > 0) return "outbox sent: every record is in the database";
    return {};
}

}  // namespace tav
