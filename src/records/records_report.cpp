#include "records/records_report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <tuple>

#include "app/json_text.h"

namespace tav {

namespace {

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

}  // namespace

std::string RecordsCsv(const std::vector<WriteRecord>& rows) {
    std::string csv = std::string(kWriteLogHeader) + ",id,station,tav_version\r\n";
    for (const WriteRecord& r : rows) {
        std::string line = FormatWriteLogRow(r.row);
        line.resize(line.size() - 2);  // its CR LF
        csv +=
            line + "," + CsvField(r.id) + "," + CsvField(r.station) + "," + CsvField(r.tavVersion) + "\r\n";
    }
    return csv;
}

std::string RecordsJson(const std::vector<WriteRecord>& rows) {
    std::string json = "[";
    for (const WriteRecord& r : rows) {
        const double seconds = std::chrono::duration<double>(r.row.end - r.row.start).count();
        char secondsText[32];
        std::snprintf(secondsText, sizeof secondsText, "%.1f", seconds < 0 ? 0.0 : seconds);
        char checkSum[8];
        std::snprintf(checkSum, sizeof checkSum, "%04X", r.row.checkSum & 0xFFFFu);
        if (json.size() > 1) json += ",";
        json += "\n{\"id\": " + JsonString(r.id) + ", \"start\": " + JsonString(Iso8601Local(r.row.start)) +
                ", \"end\": " + JsonString(Iso8601Local(r.row.end)) + ", \"seconds\": " + secondsText +
                ", \"host\": " + JsonString(r.row.host) + ", \"port\": " + JsonString(r.row.port) +
                ", \"device\": " + JsonString(r.row.device) + ", \"cable\": " + JsonString(r.row.cable) +
                ", \"baud\": " + std::to_string(r.row.baud) + ", \"file\": " + JsonString(r.row.file) +
                ", \"sha256\": " + JsonString(r.row.sha256) +
                ", \"product_name\": " + JsonString(r.row.productName) +
                ", \"firm_version\": " + JsonString(r.row.firmVersion) +
                ", \"product_code\": " + JsonString(r.row.productCode) +
                ", \"blocks\": " + std::to_string(r.row.blocks) + ", \"checksum\": " + JsonString(checkSum) +
                ", \"result\": " + JsonString(r.row.result) + ", \"error\": " + std::to_string(r.row.error) +
                ", \"unit\": " + JsonString(r.row.unit) + ", \"signature\": " + JsonString(r.row.signature) +
                ", \"key_id\": " + JsonString(r.row.keyId) + ", \"station\": " + JsonString(r.station) +
                ", \"tav_version\": " + JsonString(r.tavVersion) + "}";
    }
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
    std::map<Key, Tally> tallies;
    for (const WriteRecord& r : rows) {
        Tally& t = tallies[{r.station, r.row.port, r.row.cable}];
        ++t.writes;
        // A cancel or quit is the operator's doing, not the bay's.
        if (r.row.error != 0 && r.row.error != 130) {
            ++t.failures;
            ++t.errors[FirstLine(r.row.result)];
        }
    }
    std::vector<PortSummary> summary;
    for (const auto& [key, t] : tallies) {
        PortSummary s;
        std::tie(s.station, s.port, s.cable) = key;
        s.writes = t.writes;
        s.failures = t.failures;
        const auto common =
            std::max_element(t.errors.begin(), t.errors.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        if (common != t.errors.end())
            s.commonError = common->first + " (" + std::to_string(common->second) + ")";
        summary.push_back(std::move(s));
    }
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
        std::snprintf(rate, sizeof rate, "%.0f%%", s.writes > 0 ? 100.0 * s.failures / s.writes : 0.0);
        cells.push_back({s.station, s.port, s.cable, std::to_string(s.writes), std::to_string(s.failures),
                         rate, s.commonError.empty() ? "-" : s.commonError});
    }
    std::vector<std::size_t> width(cells[0].size(), 0);
    for (const auto& row : cells)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    std::string table;
    for (const auto& row : cells) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
        }
        table += line + "\n";
    }
    return table;
}

bool IsIsoDateOrTime(const std::string& t) {
    auto digits = [&](std::size_t from, std::size_t count) {
        if (from + count > t.size()) return false;
        for (std::size_t i = from; i < from + count; ++i)
            if (t[i] < '0' || t[i] > '9') return false;
        return true;
    };
    if (!digits(0, 4) || t.size() < 10 || t[4] != '-' || !digits(5, 2) || t[7] != '-' || !digits(8, 2))
        return false;
    if (t.size() == 10) return true;
    if ((t[10] != 'T' && t[10] != ' ') || !digits(11, 2) || t.size() < 16 || t[13] != ':' || !digits(14, 2))
        return false;
    std::size_t at = 16;
    if (at < t.size() && t[at] == ':') {
        if (!digits(at + 1, 2)) return false;
        at += 3;
    }
    if (at == t.size()) return true;
    if (t[at] == 'Z') return at + 1 == t.size();
    if (t[at] != '+' && t[at] != '-') return false;
    return t.size() == at + 6 && digits(at + 1, 2) && t[at + 3] == ':' && digits(at + 4, 2);
}

}  // namespace tav
