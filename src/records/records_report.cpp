/*
 * Turns rows read from the store into the texts of records export and records summary. The CSV
 * extends each write-log row with id, station and version, and the JSON array reuses the members
 * that write --json prints. SummarisePorts tallies rows per station, port and cable and orders
 * them by failure rate, and SummaryTable pads the result into aligned columns. IsIsoDateOrTime
 * checks only the shape of --since and --until values, not whether the month, day or hour is in
 * range.
 */
#include "records/records_report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "app/json_text.h"
#include "app/shown_text.h"

namespace tav {

namespace {

// With no newline, find returns npos, and substr then keeps the whole text.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

}  // namespace

std::string RecordsCsv(const std::vector<WriteRecord>& rows) {
    std::string csv = std::string(kWriteLogHeader) + ",id,station,tav_version\r\n";
    for (const WriteRecord& r : rows) {
        std::string line = FormatWriteLogRow(r.row);
        // FormatWriteLogRow's row is taken to end in CR LF. Dropping those two characters lets
        // three more columns follow before the line's own CR LF.
        line.resize(line.size() - 2);  // its CR LF
        csv += line + "," + CsvField(ShownText(r.id)) + "," + CsvField(ShownText(r.station)) + "," +
               CsvField(ShownText(r.tavVersion)) + "\r\n";
    }
    return csv;
}

std::string WriteRowJsonMembers(const WriteLogRow& row) {
    // A row whose end lies before its start shows 0.0 seconds.
    const double seconds = std::chrono::duration<double>(row.end - row.start).count();
    char secondsText[32];
    std::snprintf(secondsText, sizeof secondsText, "%.1f", seconds < 0 ? 0.0 : seconds);
    char checkSumHex[8];
    // Only the low 16 bits count, printed as four uppercase hex digits. Example: a checkSum of
    // 0x1ABCD gives "ABCD" and 43981.
    std::snprintf(checkSumHex, sizeof checkSumHex, "%04X", row.checkSum & 0xFFFFu);
    return "\"port\": " + JsonString(row.port) + ", \"device\": " + JsonString(row.device) +
           ", \"cable\": " + JsonString(row.cable) + ", \"baud\": " + std::to_string(row.baud) +
           ", \"file\": " + JsonString(row.file) + ", \"sha256\": " + JsonString(row.sha256) +
           ", \"productName\": " + JsonString(row.productName) +
           ", \"firmVersion\": " + JsonString(row.firmVersion) +
           ", \"productCode\": " + JsonString(row.productCode) +
           ", \"blocks\": " + std::to_string(row.blocks) +
           ", \"checkSum\": " + std::to_string(row.checkSum & 0xFFFFu) +
           ", \"checkSumHex\": " + JsonString(checkSumHex) + ", \"result\": " + JsonString(row.result) +
           ", \"error\": " + std::to_string(row.error) + ", \"seconds\": " + secondsText +
           ", \"start\": " + JsonString(Iso8601Local(row.start)) +
           ", \"end\": " + JsonString(Iso8601Local(row.end)) + ", \"unit\": " + JsonString(row.unit);
}

std::string RecordsJson(const std::vector<WriteRecord>& rows) {
    std::string json = "[";
    for (const WriteRecord& r : rows) {
        // A comma goes before every object but the first; the first is recognised by the text
        // still being just "[".
        if (json.size() > 1) json += ",";
        // The signature as write --json names it; the trusted comment is not kept.
        const std::string signature =
            r.row.signature.empty()
                ? std::string("null")
                : "{\"status\": " + JsonString(r.row.signature) + ", \"keyId\": " +
                      (r.row.keyId.empty() ? std::string("null") : JsonString(r.row.keyId)) + "}";
        json += "\n{" + WriteRowJsonMembers(r.row) + ", \"host\": " + JsonString(r.row.host) +
                ", \"station\": " + JsonString(r.station) + ", \"tavVersion\": " + JsonString(r.tavVersion) +
                ", \"record\": {\"id\": " + JsonString(r.id) + ", \"stored\": \"database\"}" +
                ", \"signature\": " + signature +
                ", \"trace\": " + (r.row.trace.empty() ? std::string("null") : JsonString(r.row.trace)) + "}";
    }
    // An empty list gives "[]" on one line; otherwise the closing bracket gets a line of its own.
    json += json.size() > 1 ? "\n]\n" : "]\n";
    return json;
}

std::vector<PortSummary> SummarisePorts(const std::vector<WriteRecord>& rows) {
    using Key = std::tuple<std::string, std::string, std::string>;
    struct Tally {
        int writes = 0;
        int failures = 0;
        std::map<std::string, int> errors;
    };
    // The map orders tallies by station, then port, then cable. The stable sort below keeps that
    // order among equal rates.
    std::map<Key, Tally> tallies;
    for (const WriteRecord& r : rows) {
        Tally& t = tallies[{r.station, r.row.port, r.row.cable}];
        ++t.writes;
        // A cancel or quit is the operator's doing, not the bay's.
        if (r.row.error != 0 && r.row.error != 130) {
            ++t.failures;
            // Errors are grouped by their first line only, so messages that differ only after the
            // first line count together.
            ++t.errors[FirstLine(r.row.result)];
        }
    }
    std::vector<PortSummary> summary;
    for (const auto& [key, t] : tallies) {
        PortSummary s;
        std::tie(s.station, s.port, s.cable) = key;
        s.writes = t.writes;
        s.failures = t.failures;
        // max_element keeps the first of equal counts, which is the alphabetically first error
        // line among ties. A port with no failures keeps commonError empty.
        const auto common =
            std::max_element(t.errors.begin(), t.errors.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        if (common != t.errors.end())
            s.commonError = common->first + " (" + std::to_string(common->second) + ")";
        summary.push_back(std::move(s));
    }
    // Rates are compared by cross-multiplying in long long, so no tally can reach zero writes or
    // overflow. Example: 2 of 5 against 1 of 3 compares 2*3=6 with 1*5=5, so 2 of 5 comes first.
    std::stable_sort(summary.begin(), summary.end(), [](const PortSummary& a, const PortSummary& b) {
        // a.failures / a.writes > b.failures / b.writes, without division.
        return (long long)(a.failures) * b.writes > (long long)(b.failures) * a.writes;
    });
    return summary;
}

std::string SummaryTable(const std::vector<PortSummary>& summary) {
    std::vector<std::vector<std::string>> cells{
        {"station", "port", "cable", "writes", "failed", "rate", "most frequent error"}};
    for (const PortSummary& s : summary) {
        char rate[16];
        // The rate is rounded to a whole percent; the zero-writes branch only guards the division.
        std::snprintf(rate, sizeof rate, "%.0f%%", s.writes > 0 ? 100.0 * s.failures / s.writes : 0.0);
        cells.push_back({ShownText(s.station), ShownText(s.port), ShownText(s.cable),
                         std::to_string(s.writes), std::to_string(s.failures), rate,
                         s.commonError.empty() ? "-" : ShownText(s.commonError)});
    }
    // Column widths come from the header row as well as from every data row.
    std::vector<std::size_t> width(cells[0].size(), 0);
    for (const auto& row : cells)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    std::string table;
    for (const auto& row : cells) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Every column but the last is padded to two spaces past its widest cell, so lines
            // carry no trailing spaces.
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        table += line + "\n";
    }
    return table;
}

bool IsIsoDateOrTime(const std::string& t) {
    auto digits = [&](std::size_t from, std::size_t count) {
        // digits checks the length first, so no index below can read past the end of the text.
        if (from + count > t.size()) return false;
        for (std::size_t i = from; i < from + count; ++i)
            if (t[i] < '0' || t[i] > '9') return false;
        return true;
    };
    if (!digits(0, 4) || t.size() < 10 || t[4] != '-' || !digits(5, 2) || t[7] != '-' || !digits(8, 2))
        return false;
    // Exactly ten characters is a bare date; anything longer must go on with a time.
    if (t.size() == 10) return true;
    // The separator may be T or a space. Minutes are required, so a time is at least 16
    // characters.
    if ((t[10] != 'T' && t[10] != ' ') || !digits(11, 2) || t.size() < 16 || t[13] != ':' || !digits(14, 2))
        return false;
    std::size_t at = 16;
    // Optional seconds move the position from 16 to 19.
    if (at < t.size() && t[at] == ':') {
        if (!digits(at + 1, 2)) return false;
        at += 3;
    }
    if (at == t.size()) return true;
    // Z must be the last character.
    if (t[at] == 'Z') return at + 1 == t.size();
    if (t[at] != '+' && t[at] != '-') return false;
    // An offset is a sign followed by HH:MM, exactly six characters at the end.
    return t.size() == at + 6 && digits(at + 1, 2) && t[at + 3] == ':' && digits(at + 4, 2);
}

}  // namespace tav
