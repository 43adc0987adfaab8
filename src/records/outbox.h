#pragma once
// The outbox: the records of this PC that the database has not confirmed yet,
// one line each, oldest first. A record is appended and flushed to disk before
// its write's verdict is shown; once the database has it, a sent marker line
// follows; when nothing waits any more the file is emptied. A line that is no
// whole record or marker (a write cut short by a crash) is never sent: it is
// moved to the .damaged file beside the outbox for someone to look at.
// A record the database refuses for its own values (too long for a column,
// a constraint) is moved aside to the .rejected file with the server's
// diagnostic, so that it never holds up the records after it. A record whose
// write also goes to a CSV write log names that log in the outbox until its
// row is there: a process killed between the two leaves a row that the next
// pass adds.
#include <string>
#include <string_view>
#include <vector>

#include "records/records_error.h"
#include "records/write_record.h"

namespace tav {

inline constexpr const char* kOutboxFileName = "records-outbox.txt";

// A record whose CSV row may be missing from its write log.
struct LogRowDue {
    std::string logPath;
    WriteRecord record;
};

// A record the database refused for its own values, with the server's diagnostic.
struct RejectedRecord {
    WriteRecord record;
    std::string diagnostic;
};

struct OutboxState {
    std::vector<WriteRecord> pending;  // oldest first
    std::vector<std::string> damaged;  // lines that are no whole record nor marker
    int sent = 0;                      // records the database confirmed
    int rejected = 0;                  // records moved to the .rejected file
    std::vector<LogRowDue> logRowsDue;
};

// The state of an outbox file's text. A record whose id appears twice counts
// once.
OutboxState ParseOutbox(std::string_view text);

class Outbox {
  public:
    explicit Outbox(std::string path) : m_path(std::move(path)) {}
    const std::string& path() const { return m_path; }
    std::string damagedPath() const { return m_path + ".damaged"; }
    std::string rejectedPath() const { return m_path + ".rejected"; }

    // Each returns no error on success, else why not (FileAccess, FileRefused).
    // Makes sure the outbox can be appended to (created when missing), before a write starts.
    RecordsError Prepare() const;
    // logPath: the CSV write log the write's row goes to next (empty: none).
    RecordsError Append(const WriteRecord& record, const std::string& logPath = {});
    RecordsError Mark(OutboxMark mark, const std::string& id);
    RecordsError MarkSent(const std::string& id) { return Mark(OutboxMark::Sent, id); }
    // Moves the record to the .rejected file with the diagnostic; it no longer waits.
    RecordsError Reject(const WriteRecord& record, const std::string& diagnostic);
    RecordsError Read(OutboxState& state) const;
    // The records of the .rejected file, oldest first (each once).
    RecordsError ReadRejected(std::vector<RejectedRecord>& rejected) const;
    // When nothing waits and no CSV row is due: damaged lines go to the
    // .damaged file, then the outbox is emptied. Nothing happens otherwise.
    RecordsError Compact();
    // Lines in the .damaged file.
    int DamagedCount() const;

  private:
    std::string m_path;
};

// Where the outbox lives: $TAV_OUTBOX when set, else records-outbox.txt in
// the settings folder.
std::string OutboxPath(const std::string& settingsDir);

// Where failed writes' traces go when no folder is named: traces/ beside the outbox.
std::string DefaultTraceFolder(const std::string& settingsDir);

}  // namespace tav
