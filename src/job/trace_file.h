#pragma once
// A line trace as a text file a technician can read and radio-sim can play
// back:
//
//   # tav-trace: 1
//   # port: COM7
//   ...
//   +0.000000 open /dev/ttyUSB0
//   +0.000150 line 38400 8N1 dtr=on rts=on
//   +0.612034 rx 5A
//   +0.612101 tx A0
//   +1.904512 timeout 200
//   +9.216000 gap 1234
//
// The header is `# key: value` lines, the first always `# tav-trace: 1`; then
// one event a line: the seconds since the recording began with six decimals,
// the event's name, and its bytes in hex or its text. Texts and values are
// written with their control characters escaped (app/shown_text.h), so every
// one stays on its line. The reader is strict and bounded: anything else is
// refused with the line it stopped at.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "job/line_trace.h"

namespace tav {

// The format's version, the value of the first header line.
inline constexpr const char* kTraceFormatVersion = "1";

// Larger files are not read: a saved trace is far smaller.
inline constexpr std::size_t kMaxTraceFileBytes = 4u * 1024 * 1024;
// Longer lines are refused (a Tx or Rx line of kMaxTraceEventBytes is below).
inline constexpr std::size_t kMaxTraceLineLength = 16 * 1024;
// More events are refused.
inline constexpr std::size_t kMaxTraceEvents = 100'000;

// The header's facts, in the order they were set.
class TraceHeader {
  public:
    // Sets a value; a key set before keeps its place.
    void Set(const std::string& key, const std::string& value);
    // The value, empty when the key is not set.
    std::string Get(std::string_view key) const;
    bool Has(std::string_view key) const;
    const std::vector<std::pair<std::string, std::string>>& Entries() const { return m_entries; }

  private:
    std::vector<std::pair<std::string, std::string>> m_entries;
};

std::string FormatTrace(const TraceHeader& header, const std::vector<TraceEvent>& events);

struct TraceParse {
    TraceHeader header;
    std::vector<TraceEvent> events;
    std::string error;  // empty when the text is a trace: else why not, naming the line
    bool ok() const { return error.empty(); }
};

TraceParse ParseTrace(std::string_view text);

// A trace file read from disk.
struct TraceFile {
    enum class Status { Read, CannotOpen, NotATrace };
    Status status = Status::CannotOpen;
    TraceParse trace;  // its error says why, for either failure
};

// Reads at most kMaxTraceFileBytes of a regular file; a larger one is not a
// trace.
TraceFile ReadTraceFile(const std::string& path);

}  // namespace tav
