#pragma once
// What `records export` and `records summary` make of the rows a store read.
#include <string>
#include <vector>

#include "records/write_record.h"

namespace tav {

// The export's CSV: the write log's header and columns, then id, station and
// tav_version; CR LF line ends.
std::string RecordsCsv(const std::vector<WriteRecord>& rows);

// The members (without braces) of a write's JSON object: the names
// `write --json` and the export's JSON share.
std::string WriteRowJsonMembers(const WriteLogRow& row);

// The export's JSON: one array of objects, one per row: the write's members,
// then host, station, tavVersion and "record": {"id": ..., "stored": "database"}.
std::string RecordsJson(const std::vector<WriteRecord>& rows);

// Per station, port and cable: writes, failures (cancelled writes are not
// failures), failure rate and the most frequent error.
struct PortSummary {
    std::string station;
    std::string port;
    std::string cable;
    int writes = 0;
    int failures = 0;
    std::string commonError;  // "Error : 05 (3)": the first line of the most frequent error and its count
};

// Highest failure rate first, then station, port and cable.
std::vector<PortSummary> SummarisePorts(const std::vector<WriteRecord>& rows);

// The summary as an aligned text table with a header row.
std::string SummaryTable(const std::vector<PortSummary>& summary);

// Whether text is a date (YYYY-MM-DD) or a time (YYYY-MM-DDTHH:MM[:SS] with
// an optional Z or ±HH:MM offset) that --since and --until take.
bool IsIsoDateOrTime(const std::string& text);

}  // namespace tav
