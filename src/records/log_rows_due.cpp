#include "records/log_rows_due.h"

#include <fstream>

#include "app/utf8_path.h"
#include "records/write_log.h"

namespace tav {

namespace {

// How far back from its end a log is searched for a row.
constexpr std::streamoff kSearchedEnd = 4 << 20;

}  // namespace

bool FileEndHolds(const std::string& path, const std::string& text) {
    std::ifstream file(PathFromUtf8(path), std::ios::binary | std::ios::ate);
    if (!file) return false;
    const std::streamoff size = file.tellg();
    const std::streamoff from = size > kSearchedEnd ? size - kSearchedEnd : 0;
    file.seekg(from);
    std::string tail(std::size_t(size - from), '\0');
    file.read(tail.data(), std::streamsize(tail.size()));
    tail.resize(std::size_t(file.gcount()));
    return tail.find(text) != std::string::npos;
}

RecordsError AddLogRowsDue(Outbox& outbox, const std::vector<LogRowDue>& due,
                           std::chrono::system_clock::time_point before) {
    RecordsError firstError;
    for (const LogRowDue& d : due) {
        if (d.record.row.end >= before) continue;
        std::string row = FormatWriteLogRow(d.record.row);
        // Without its line end: a log with more columns than this row still holds it.
        row.resize(row.size() - 2);
        RecordsError error;
        if (!FileEndHolds(d.logPath, row)) error = AppendWriteLogRow(d.logPath, d.record.row);
        if (!error) error = outbox.Mark(OutboxMark::LogWritten, d.record.id);
        if (error && !firstError) firstError = error;
    }
    return firstError;
}

}  // namespace tav
