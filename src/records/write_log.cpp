/*
 * Formats write-log rows as CSV text and passes them to AppendLocked, which adds the header line
 * only when the file is empty under its lock. FormatWriteLogRow puts the fields in header order,
 * with times from Iso8601Local and results joined by WriteLogOneLine, then escapes and quotes each
 * one. PrepareWriteLog checks the path with WriteLogRefusal and appends no text, so only a new or
 * empty log gains its header.
 */
#include "records/write_log.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/local_time.h"
#include "app/shown_text.h"

namespace tav {

namespace {

// Passed to AppendLocked as its first line, ending in CR LF like each row.
const std::string kHeaderLine = std::string(kWriteLogHeader) + "\r\n";

struct LocalAndUtc {
    std::tm local{};
    std::tm utc{};
};

// Both broken-down forms of one instant, so Iso8601Local can take the UTC offset from their
// difference.
LocalAndUtc BrokenDown(std::time_t t) {
    LocalAndUtc r;
    LocalTime(t, &r.local);
    UtcTime(t, &r.utc);
    return r;
}

}  // namespace

std::string CsvField(std::string_view text) {
    // A text with none of these, empty included, comes back unchanged; ab"c becomes "ab""c".
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string WriteLogFilePath(const std::string& file) {
    // An empty name is returned as it stands.
    if (file.empty()) return file;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(file), ec);
    if (ec) return file;
    // lexically_normal drops . and .. parts, so fw/../a.hex made absolute in folder D gives
    // D/a.hex.
    return absolute.lexically_normal().string();
}

std::string WriteLogOneLine(std::string_view text) {
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // CR LF is one break, a lone CR or LF one each: "a\r\nb\nc" gives "a / b / c".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            line += " / ";
        } else {
            line += c;
        }
    }
    return line;
}

std::string Iso8601Local(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    const LocalAndUtc b = BrokenDown(t);
    // The offset from the two broken-down times: days apart (at most one),
    // then hours and minutes.
    int days = b.local.tm_yday - b.utc.tm_yday;
    // Across a year end the day-of-year difference would be 364 or 365, so the year decides. Local
    // 00:30 on 1 January against UTC 23:30 on 31 December: days 1, hours -23, giving 1440-1380 =
    // +60, shown +01:00.
    if (b.local.tm_year != b.utc.tm_year) days = b.local.tm_year > b.utc.tm_year ? 1 : -1;
    const int offset = days * 1440 + (b.local.tm_hour - b.utc.tm_hour) * 60 + (b.local.tm_min - b.utc.tm_min);
    const int magnitude = offset < 0 ? -offset : offset;
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", b.local.tm_year + 1900,
                  b.local.tm_mon + 1, b.local.tm_mday, b.local.tm_hour, b.local.tm_min, b.local.tm_sec,
                  offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return text;
}

std::string FormatWriteLogRow(const WriteLogRow& row) {
    const double seconds = std::chrono::duration<double>(row.end - row.start).count();
    char secondsText[32];
    // A negative span, end before start, is shown as 0.0.
    std::snprintf(secondsText, sizeof secondsText, "%.1f", seconds < 0 ? 0.0 : seconds);
    char checkSum[8];
    // Only the low 16 bits, as four upper-case digits: 0x1ABCD shows ABCD.
    std::snprintf(checkSum, sizeof checkSum, "%04X", row.checkSum & 0xFFFFu);
    // Must follow kWriteLogHeader's column order, one entry per column.
    const std::string fields[] = {
        Iso8601Local(row.start),
        Iso8601Local(row.end),
        secondsText,
        row.host,
        row.port,
        row.device,
        row.cable,
        std::to_string(row.baud),
        row.file,
        row.sha256,
        row.productName,
        row.firmVersion,
        row.productCode,
        std::to_string(row.blocks),
        checkSum,
        WriteLogOneLine(row.result),
        std::to_string(row.error),
        row.unit,
        row.signature,
        row.keyId,
        row.trace,
    };
    std::string line;
    for (const std::string& field : fields) {
        if (&field != &fields[0]) line += ',';
        // Control characters are escaped before quoting; the result field is already on one line.
        line += CsvField(ShownText(field));
    }
    line += "\r\n";
    return line;
}

RecordsError AppendWriteLogRow(const std::string& path, const WriteLogRow& row) {
    return AppendLocked(path, kHeaderLine, FormatWriteLogRow(row));
}

RecordsError PrepareWriteLog(const std::string& path) {
    if (RecordsError refusal = WriteLogRefusal(path)) return refusal;
    // Empty text: an existing log with rows is left as it is, a new or empty one gets only its
    // header.
    return AppendLocked(path, kHeaderLine, {});
}

}  // namespace tav
