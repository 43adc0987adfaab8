#pragma once
// The outbox: the records of this PC that the database has not confirmed yet,
// one line each, oldest first. A record is appended and flushed to disk before
// its write's verdict is shown; once the database has it, a sent marker line
// follows; when nothing waits any more the file is emptied. A line that is no
// whole record or marker (a write cut short by a crash) is never sent: it is
// moved to the .damaged file beside the outbox for someone to look at.
#include <string>
#include <string_view>
#include <vector>

#include "records/write_record.h"

namespace tav {

inline constexpr const char* kOutboxFileName = "records-outbox.txt";

struct OutboxState {
    std::vector<WriteRecord> pending;  // oldest first
    std::vector<std::string> damaged;  // lines that are no whole record nor marker
    int sent = 0;                      // records the database confirmed
};

// The state of an outbox file's text. A record whose id appears twice counts
// once.
OutboxState ParseOutbox(std::string_view text);

class Outbox {
  public:
    explicit Outbox(std::string path) : m_path(std::move(path)) {}
    const std::string& path() const { return m_path; }
    std::string damagedPath() const { return m_path + ".damaged"; }

    // Each returns an empty text on success, else why not.
    std::string Append(const WriteRecord& record);
    std::string MarkSent(const std::string& id);
    std::string Read(OutboxState& state) const;
    // When nothing waits: damaged lines go to the .damaged file, then the
    // outbox is emptied. Nothing happens while a record waits.
    std::string Compact();
    // Lines in the .damaged file.
    int DamagedCount() const;

  private:
    std::string m_path;
};

// Where the outbox lives: $TAV_OUTBOX when set, else records-outbox.txt in
// the settings folder.
std::string OutboxPath(const std::string& settingsDir);

}  // namespace tav
