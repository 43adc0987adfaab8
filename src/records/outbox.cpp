/*
 * Keeps write records in an append-only text file and rebuilds their state by reading the whole
 * file again. Append writes a record line, preceded by a log-pending marker when a CSV log is
 * named. Mark and Reject add marker lines later, and ParseOutbox folds records and markers into
 * pending, sent, rejected, damaged and due log rows. Reject copies a record to the .rejected file
 * before marking it, and Compact copies damaged lines to the .damaged file before truncating.
 * ReadRejected and DamagedCount read those two side files back, and Compact truncates only when no
 * record waits and no log row is due.
 */
#include "records/outbox.h"

#include <cstdlib>
#include <map>
#include <set>

#include "app/path_join.h"
#include "records/locked_file.h"

namespace tav {

namespace {

// The line before each record of the .rejected file: its id and the server's diagnostic.
constexpr const char* kRejectedNote = "# refused ";

}  // namespace

// Works in two passes. The first sorts every complete line into records, markers or damaged lines;
// the second applies the markers to the records wherever they stood. A marker written before its
// record therefore still counts. Example: a record A, a record B and a sent marker for A give sent
// 1 and pending [B].
OutboxState ParseOutbox(std::string_view text) {
    OutboxState state;
    // Each mark kind maps to a set of ids, so a marker repeated for one id counts once.
    std::map<OutboxMark, std::set<std::string>> marked;
    // Log-pending markers are kept as a list in file order because each one also carries a log
    // path.
    std::vector<std::pair<std::string, std::string>> logPending;  // id, log
    std::set<std::string> seen;
    std::vector<WriteRecord> records;
    std::size_t from = 0;
    while (from < text.size()) {
        // A line is whole only with its newline; text after the last newline is what a crash cut
        // short.
        const std::size_t lf = text.find('\n', from);
        if (lf == std::string_view::npos) {
            // The last line has no end: cut short, never a whole record.
            state.damaged.emplace_back(text.substr(from));
            break;
        }
        const std::string_view line = text.substr(from, lf - from);
        from = lf + 1;
        // Blank lines are skipped rather than counted as damaged.
        if (line.empty()) continue;
        if (auto record = DecodeOutboxLine(line)) {
            // Only the first record line with a given id is kept, so a record appended twice is
            // sent once.
            if (seen.insert(record->id).second) records.push_back(std::move(*record));
            continue;
        }
        if (auto marker = ParseMarkerLine(line)) {
            if (marker->mark == OutboxMark::LogPending)
                logPending.emplace_back(marker->id, marker->value);
            else
                marked[marker->mark].insert(marker->id);
            continue;
        }
        state.damaged.emplace_back(line);
    }
    // The pointers stay valid because records no longer grows here. logRowsDue copies the records
    // before the loop below moves them out.
    std::map<std::string, const WriteRecord*> byId;
    for (const WriteRecord& record : records) byId[record.id] = &record;
    // A log row is due when its record line exists and no log-written marker names the same id. A
    // log-pending marker whose record never arrived is dropped.
    for (const auto& [id, log] : logPending)
        if (byId.count(id) != 0 && marked[OutboxMark::LogWritten].count(id) == 0)
            state.logRowsDue.push_back({log, *byId[id]});
    // Sent is checked before rejected, so a record with both markers counts as sent. A record with
    // neither stays pending, in file order.
    for (WriteRecord& record : records) {
        if (marked[OutboxMark::Sent].count(record.id) != 0)
            ++state.sent;
        else if (marked[OutboxMark::Rejected].count(record.id) != 0)
            ++state.rejected;
        else
            state.pending.push_back(std::move(record));
    }
    return state;
}

// Opens the file with creation allowed only to prove it can be opened. The handle is dropped at
// once, and a default RecordsError (fault None) means success.
RecordsError Outbox::Prepare() const {
    RecordsError error;
    return OpenLockedFile(m_path, true, error) ? RecordsError() : error;
}

RecordsError Outbox::Append(const WriteRecord& record, const std::string& logPath) {
    RecordsError error;
    auto file = OpenLockedFile(m_path, true, error);
    if (!file) return error;
    // One append: the log's marker first, so that a line cut short is the record's, never the marker's alone.
    const std::string log =
        logPath.empty() ? std::string() : MarkerLine(OutboxMark::LogPending, record.id, logPath);
    // With no log path the marker part is an empty string, so only the record line is written.
    return file->Append(log + EncodeOutboxLine(record));
}

RecordsError Outbox::Mark(OutboxMark mark, const std::string& id) {
    RecordsError error;
    auto file = OpenLockedFile(m_path, true, error);
    if (!file) return error;
    // Markers are only ever appended. Since ParseOutbox keeps them in sets, marking an id twice
    // has the same effect as marking it once.
    return file->Append(MarkerLine(mark, id));
}

RecordsError Outbox::Reject(const WriteRecord& record, const std::string& diagnostic) {
    RecordsError error;
    // Kept in the .rejected file first: a crash before the marker rejects it again, never loses it.
    auto file = OpenLockedFile(rejectedPath(), true, error);
    if (!file) return error;
    // The note line carries the escaped diagnostic so it stays on one line. ReadRejected pairs the
    // note with its record by id.
    error = file->Append(kRejectedNote + record.id + " " + EscapeOutboxField(diagnostic) + "\n" +
                         EncodeOutboxLine(record));
    if (error) return error;
    // The .rejected file's handle is released before Mark opens the outbox, so the two files are
    // never held open together.
    file.reset();
    return Mark(OutboxMark::Rejected, record.id);
}

// Notes and records are matched by id, not by position. For a repeated id the first record is
// kept, while the last note wins because notes[...] is overwritten.
RecordsError Outbox::ReadRejected(std::vector<RejectedRecord>& rejected) const {
    rejected.clear();
    RecordsError error;
    auto file = OpenLockedFile(rejectedPath(), false, error);
    if (!file) return error;
    std::string text;
    error = file->ReadAll(text);
    if (error) return error;
    std::map<std::string, std::string> notes;
    std::set<std::string> seen;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t lf = text.find('\n', from);
        // Unlike ParseOutbox, a last line without a newline is still read here.
        if (lf == std::string::npos) lf = text.size();
        const std::string_view line = std::string_view(text).substr(from, lf - from);
        from = lf + 1;
        if (line.rfind(kRejectedNote, 0) == 0) {
            const std::string_view note = line.substr(std::string_view(kRejectedNote).size());
            const std::size_t space = note.find(' ');
            // A note with no space cannot be split into id and diagnostic, so it is skipped.
            if (space == std::string_view::npos) continue;
            notes[std::string(note.substr(0, space))] =
                UnescapeOutboxField(note.substr(space + 1)).value_or(std::string(note.substr(space + 1)));
        } else if (auto record = DecodeOutboxLine(line)) {
            if (seen.insert(record->id).second) rejected.push_back({std::move(*record), {}});
        }
    }
    // A record with no note of its own gets an empty diagnostic.
    for (RejectedRecord& r : rejected) r.diagnostic = notes[r.record.id];
    return {};
}

RecordsError Outbox::Read(OutboxState& state) const {
    state = {};
    RecordsError error;
    auto file = OpenLockedFile(m_path, false, error);
    if (!file) return error;  // a missing outbox holds nothing
    std::string text;
    error = file->ReadAll(text);
    if (!error) state = ParseOutbox(text);
    return error;
}

// One handle, opened without creation, serves the read, the parse and the truncate.
RecordsError Outbox::Compact() {
    RecordsError error;
    auto file = OpenLockedFile(m_path, false, error);
    if (!file) return error;
    std::string text;
    error = file->ReadAll(text);
    if (error) return error;
    if (text.empty()) return {};
    const OutboxState state = ParseOutbox(text);
    // Truncation forgets sent and rejected records. Any pending record or due log row keeps the
    // whole file as it is.
    if (!state.pending.empty() || !state.logRowsDue.empty()) return {};
    if (!state.damaged.empty()) {
        std::string lines;
        // Each damaged line gets its newline back, so DamagedCount counts it as one line.
        for (const std::string& line : state.damaged) lines += line + "\n";
        // Kept first, then the outbox is emptied: a crash in between leaves
        // a damaged line twice, never none.
        auto damaged = OpenLockedFile(damagedPath(), true, error);
        if (!damaged) return error;
        error = damaged->Append(lines);
        if (error) return error;
    }
    return file->Truncate();
}

// Counts newline characters, which matches what Compact appends. A missing or unreadable file
// counts 0.
int Outbox::DamagedCount() const {
    RecordsError error;
    auto file = OpenLockedFile(damagedPath(), false, error);
    if (!file) return 0;
    std::string text;
    if (file->ReadAll(text)) return 0;
    int lines = 0;
    for (const char c : text) lines += c == '\n';
    return lines;
}

std::string OutboxPath(const std::string& settingsDir) {
    const char* path = std::getenv("TAV_OUTBOX");
    // An empty TAV_OUTBOX is treated the same as an unset one.
    if (path != nullptr && path[0] != '\0') return path;
    return JoinPath(settingsDir, kOutboxFileName);
}

std::string DefaultTraceFolder(const std::string& settingsDir) {
    const std::string outbox = OutboxPath(settingsDir);
    const std::size_t slash = outbox.find_last_of("/\\");
    // Cuts at the last slash or backslash. An outbox path with no folder part gives traces under
    // "." instead.
    return JoinPath(slash == std::string::npos ? std::string(".") : outbox.substr(0, slash), "traces");
}

}  // namespace tav
