// Whether a path may take the write log's rows: never through a link, only
// a plain file, and only a file that already is a write log (or is new or
// empty), so that a row never lands in a file of another kind.
#include "app/log_file.h"
#include "records/write_log.h"

namespace tav {

namespace {

// The header's first ten columns: every version of the log starts with them
// (columns are only ever added at the end).
bool IsWriteLogHeader(const std::string& line) {
    const std::string_view header = kWriteLogHeader;
    std::size_t at = 0;
    for (int commas = 0; commas < 10 && at != std::string_view::npos; ++commas) at = header.find(',', at + 1);
    return line.rfind(header.substr(0, at), 0) == 0;
}

}  // namespace

RecordsError WriteLogRefusal(const std::string& path) {
    std::string refusal = LogFileRefusal(path, "write log", IsWriteLogHeader);
    if (refusal.empty()) return {};
    return {RecordsFault::FileRefused, std::move(refusal)};
}

}  // namespace tav
