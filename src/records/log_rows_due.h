#pragma once
// The CSV rows of writes whose process ended between the write's outbox line
// and its row in the write log: the outbox names the log until the row is
// there, and a later pass adds what is missing.
#include <chrono>
#include <string>
#include <vector>

#include "records/outbox.h"

namespace tav {

// For each row due whose write ended before `before`: appends it to its log
// unless the log's last part holds it already, then marks it written in the
// outbox. No error, else the first reason a row could not be added (it
// stays due).
RecordsError AddLogRowsDue(Outbox& outbox, const std::vector<LogRowDue>& due,
                           std::chrono::system_clock::time_point before);

// Whether the last part of the file (the rows of the last hours, at most a
// few MiB) holds the text.
bool FileEndHolds(const std::string& path, const std::string& text);

}  // namespace tav
