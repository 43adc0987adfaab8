#pragma once
// The record of one write as a production line keeps it: the write log's row,
// plus an identity made on this PC (the key that makes a record arrive once),
// the station and the program's version. The outbox holds it as one line.
#include <optional>
#include <string>
#include <string_view>

#include "records/write_log.h"

namespace tav {

struct WriteRecord {
    std::string id;  // a random UUID, lower-case, made when the write ended
    WriteLogRow row;
    std::string station;     // the bench: the host name
    std::string tavVersion;  // the program's version text
    std::string trace;       // the failed write's trace (its file's text); empty when none was kept
};

// The longest trace a record carries; a longer one is cut there, and says so.
inline constexpr std::size_t kMaxRecordTraceBytes = 512 * 1024;

// A random (version 4) UUID: 8-4-4-4-12 lower-case hex digits.
std::string NewRecordId();

// Whether text has the form NewRecordId makes.
bool IsRecordId(std::string_view text);

// The record as one outbox line: tab-separated escaped fields, a CRC-32 of
// them last, then LF. A line cut short anywhere fails DecodeOutboxLine.
std::string EncodeOutboxLine(const WriteRecord& record);

// The record of a line without its LF; nothing for a line that is not one
// whole record.
std::optional<WriteRecord> DecodeOutboxLine(std::string_view line);

// The outbox's marker lines: what became of a record, named by its id.
enum class OutboxMark {
    Sent,        // the database has it
    Rejected,    // the database refused its values; it is in the .rejected file
    LogPending,  // its CSV row goes to the write log named in the marker
    LogWritten,  // its CSV row is in that write log
};

struct OutboxMarker {
    OutboxMark mark = OutboxMark::Sent;
    std::string id;
    std::string value;  // the write log's path of LogPending; else empty
};

// A marker as one line (a CRC-32 of it last), with its LF.
std::string MarkerLine(OutboxMark mark, const std::string& id, std::string_view value = {});

// The marker of a line without its LF; nothing for any other line.
std::optional<OutboxMarker> ParseMarkerLine(std::string_view line);

// The line that says a record is in the database, with its LF.
std::string SentMarkerLine(const std::string& id);

// The id of a sent-marker line without its LF; empty for any other line.
std::string SentMarkerId(std::string_view line);

// Text on one line with backslash, tab, LF and CR escaped, and back (nothing for
// a broken escape).
std::string EscapeOutboxField(std::string_view text);
std::optional<std::string> UnescapeOutboxField(std::string_view text);

// The CRC-32 (IEEE) of bytes.
std::uint32_t Crc32(std::string_view bytes);

}  // namespace tav
