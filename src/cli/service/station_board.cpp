/*
 * Keeps the station's live view under one mutex: a row per port with a version number, the recent
 * finished writes, and counters for the metrics. Sample, ShowUnit and WriteFinished update rows
 * and bump a board-wide version, which wakes ChangesAfter waiters. Readers get copies of rows.
 * Close wakes every waiter so streams can end. The file also holds the parsers the HTTP service
 * uses: ParseIsoTime for `since`, and ParseUnitBody, a strict reader of {"unit": "..."}.
 */
#include "cli/service/station_board.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <sstream>

#include "cli/json_out.h"

namespace tav::cli {

namespace {

// Upper bounds of the write-time histogram, in seconds.
constexpr std::array<double, 10> kBuckets = {1, 5, 15, 30, 60, 120, 180, 300, 600, 1200};
// This order sets the order of the tav_port_state lines for each port.
constexpr PortPhase kPhases[] = {PortPhase::Waiting, PortPhase::Synchronising, PortPhase::Writing,
                                 PortPhase::Passed, PortPhase::Failed};

// Error 130 is labelled cancelled and any other non-zero error failed. These are the three labels
// Metrics prints.
const char* ResultLabel(int error) {
    if (error == 0) return "passed";
    if (error == 130) return "cancelled";
    return "failed";
}

// A label value as the text format wants it: backslash, quote and line
// feed escaped.
std::string LabelValue(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

std::string Number(double value) {
    char text[32];
    // %.17g keeps full precision, and whole numbers print bare: 5 prints as "5", 1200 as "1200".
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

const char* PhaseName(PortPhase phase) {
    switch (phase) {
        case PortPhase::Waiting:
            return "waiting";
        case PortPhase::Synchronising:
            return "synchronising";
        case PortPhase::Writing:
            return "writing";
        case PortPhase::Passed:
            return "passed";
        case PortPhase::Failed:
            return "failed";
    }
    // Reached only for a value outside the listed phases.
    return "waiting";
}

// error is null while the row holds no error value.
std::string PortRowJson(const PortRow& row) {
    JsonObject o;
    o.Add("port", row.port)
        .Add("device", row.device)
        .Add("state", PhaseName(row.phase))
        .Add("block", row.block)
        .Add("blocks", row.blocks)
        .Add("unit", row.unit)
        .Add("result", row.result);
    if (row.error)
        o.Add("error", *row.error);
    else
        o.AddRaw("error", "null");
    o.Add("writes", row.writes).Add("failures", row.failures);
    return o.str();
}

// There is one bucket count per bucket. Ports get versions 1..n in order, so a reader at version 0
// sees every row. Three ports get versions 1, 2 and 3, and m_version ends at 3.
StationBoard::StationBoard(const std::vector<PortSample>& ports) : m_bucketCounts(kBuckets.size(), 0) {
    for (const PortSample& sample : ports) {
        Entry entry;
        // Only the PortSample part is copied; unit, result and error keep their defaults.
        static_cast<PortSample&>(entry.row) = sample;
        entry.version = ++m_version;
        m_entries.push_back(entry);
    }
}

// A linear search that returns null for an unknown port. Callers hold m_mutex.
StationBoard::Entry* StationBoard::Find(const std::string& port) {
    for (Entry& entry : m_entries)
        if (entry.row.port == port) return &entry;
    return nullptr;
}

// Each change takes the next board-wide number, so a reader's last version splits seen changes
// from unseen ones. It must be called under m_mutex.
void StationBoard::Changed(Entry& entry) {
    entry.version = ++m_version;
    m_change.notify_all();
}

void StationBoard::Sample(const std::vector<PortSample>& samples) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const PortSample& sample : samples) {
        Entry* entry = Find(sample.port);
        // Unknown ports are ignored. Equal samples are skipped so they do not wake streams.
        if (entry == nullptr || static_cast<const PortSample&>(entry->row) == sample) continue;
        static_cast<PortSample&>(entry->row) = sample;
        Changed(*entry);
    }
}

bool StationBoard::ShowUnit(const std::string& port, const std::string& unit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Entry* entry = Find(port);
    if (entry == nullptr) return false;
    // Binding the same unit again does not bump the version.
    if (entry->row.unit != unit) {
        entry->row.unit = unit;
        Changed(*entry);
    }
    return true;
}

void StationBoard::WriteFinished(const std::string& port, Time end, double seconds, const std::string& result,
                                 int error, std::string json) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the last kKeptWrites writes are kept, with the oldest dropped first.
    m_writes.push_back({end, std::move(json)});
    if (m_writes.size() > kKeptWrites) m_writes.pop_front();
    // Counted for any port name, but Metrics prints only ports on the board.
    ++m_writesTotal[{port, ResultLabel(error)}];
    // The buckets are cumulative. A 20 s write counts in each bucket from 30 up to 1200, which is
    // seven buckets.
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        if (seconds <= kBuckets[i]) ++m_bucketCounts[i];
    ++m_secondsCount;
    m_secondsSum += seconds;
    // The row changes only for a port on the board. The log and histogram above count the write
    // either way.
    if (Entry* entry = Find(port)) {
        entry->row.result = result;
        entry->row.error = error;
        Changed(*entry);
    }
}

bool StationBoard::Serves(const std::string& port) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Find is non-const but does not modify anything; the cast only lets it be called here.
    return const_cast<StationBoard*>(this)->Find(port) != nullptr;
}

std::vector<PortRow> StationBoard::Rows() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<PortRow> rows;
    for (const Entry& entry : m_entries) rows.push_back(entry.row);
    return rows;
}

// Waits up to `wait` for any version past the caller's, or for Close. It returns the rows changed
// since that version and advances it. A caller at 5 with changes at 6 and 8 gets both rows and
// moves to 8. A timeout returns no rows.
std::vector<PortRow> StationBoard::ChangesAfter(std::uint64_t& version, std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_change.wait_for(lock, wait, [&] { return m_closed || m_version > version; });
    std::vector<PortRow> rows;
    for (const Entry& entry : m_entries)
        if (entry.version > version) rows.push_back(entry.row);
    // This is set under the same lock, so any later change gets a higher number and is not missed.
    version = m_version;
    return rows;
}

void StationBoard::Close() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_change.notify_all();
}

bool StationBoard::closed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
}

std::vector<std::string> StationBoard::Writes(std::optional<Time> since) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> out;
    // `since` is inclusive. Rows keep the order in which writes finished.
    for (const Write& w : m_writes)
        if (!since || w.end >= *since) out.push_back(w.json);
    return out;
}

// Prometheus text format. Writes per port and result appear even at 0, followed by the write-time
// histogram, the outbox gauge, and one state gauge per port and phase set to 1 or 0.
std::string StationBoard::Metrics(int outboxRecords) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::ostringstream m;
    m << "# HELP tav_writes_total Finished writes by port and result.\n"
         "# TYPE tav_writes_total counter\n";
    for (const Entry& entry : m_entries) {
        for (const char* result : {"passed", "failed", "cancelled"}) {
            const auto found = m_writesTotal.find({entry.row.port, result});
            m << "tav_writes_total{port=\"" << LabelValue(entry.row.port) << "\",result=\"" << result
              << "\"} " << (found == m_writesTotal.end() ? 0 : found->second) << '\n';
        }
    }
    m << "# HELP tav_write_seconds Time of each finished write, from the radio's answer to the verdict.\n"
         "# TYPE tav_write_seconds histogram\n";
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        m << "tav_write_seconds_bucket{le=\"" << Number(kBuckets[i]) << "\"} " << m_bucketCounts[i] << '\n';
    // The +Inf bucket equals the total count, because every write falls in it.
    m << "tav_write_seconds_bucket{le=\"+Inf\"} " << m_secondsCount << '\n'
      << "tav_write_seconds_sum " << Number(m_secondsSum) << '\n'
      << "tav_write_seconds_count " << m_secondsCount << '\n';
    m << "# HELP tav_outbox_records Write records waiting in the outbox for the database.\n"
         "# TYPE tav_outbox_records gauge\n"
      << "tav_outbox_records " << outboxRecords << '\n';
    m << "# HELP tav_port_state 1 for the state each port is in, else 0.\n"
         "# TYPE tav_port_state gauge\n";
    for (const Entry& entry : m_entries)
        for (const PortPhase phase : kPhases)
            m << "tav_port_state{port=\"" << LabelValue(entry.row.port) << "\",state=\"" << PhaseName(phase)
              << "\"} " << (entry.row.phase == phase ? 1 : 0) << '\n';
    return m.str();
}

namespace {

// Reads fixed-width digits.
bool Digits(const std::string& text, std::size_t& at, int count, int& value) {
    // Reads exactly `count` digits and advances `at`. It fails at the end of the text or at a
    // non-digit.
    value = 0;
    for (int i = 0; i < count; ++i, ++at) {
        if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return false;
        value = value * 10 + (text[at] - '0');
    }
    return true;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
long long DaysFromCivil(int y, int m, int d) {
    // Counting years from March puts the leap day at the end of the year. For 2000-03-01: y stays
    // 2000, era 5, yoe 0 and doy 0, giving 5*146097-719468 = 11017 days.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * unsigned(m + (m > 2 ? -3 : 9)) + 2) / 5 + unsigned(d) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Appends the code point as UTF-8.
void AppendUtf8(std::string& out, unsigned cp) {
    // Bytes are chosen by range: 0xE9 becomes C3 A9.
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Whether the text is well-formed UTF-8 (no overlong forms, no surrogates).
bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int more = 0;
        unsigned cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3, cp = c & 0x07;
        } else {
            return false;
        }
        // Every continuation byte has to lie inside the text.
        if (i + more >= text.size()) return false;
        for (int k = 1; k <= more; ++k) {
            const unsigned char n = static_cast<unsigned char>(text[i + k]);
            if ((n & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (n & 0x3F);
        }
        // Overlong forms are refused: C0 80 decodes to 0, which is below the 0x80 minimum for two
        // bytes.
        static const unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

// A JSON reader of one object of string members.
class BodyReader {
  public:
    // Holds a reference, so the text must outlive the reader.
    explicit BodyReader(const std::string& text) : m_text(text) {}
    void Space() {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }
    bool Char(char c) {
        Space();
        if (m_at >= m_text.size() || m_text[m_at] != c) return false;
        ++m_at;
        return true;
    }
    bool AtEnd() {
        Space();
        return m_at == m_text.size();
    }
    std::optional<std::string> String() {
        // Char skips leading whitespace before the quote.
        if (!Char('"')) return std::nullopt;
        std::string out;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') return out;
            // Raw control characters are refused inside a string.
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size()) return std::nullopt;
            const char e = m_text[m_at++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    std::optional<unsigned> cp = Hex4();
                    if (!cp) return std::nullopt;
                    if (*cp >= 0xD800 && *cp <= 0xDBFF) {
                        if (m_text.compare(m_at, 2, "\\u") != 0) return std::nullopt;
                        m_at += 2;
                        const std::optional<unsigned> low = Hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
                        cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (*cp >= 0xDC00 && *cp <= 0xDFFF) {
                        return std::nullopt;
                    }
                    AppendUtf8(out, *cp);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        // The text ended before the closing quote.
        return std::nullopt;
    }

  private:
    std::optional<unsigned> Hex4() {
        if (m_at + 4 > m_text.size()) return std::nullopt;
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= unsigned(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return v;
    }

    const std::string& m_text;
    std::size_t m_at = 0;
};

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseIsoTime(const std::string& text) {
    std::size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // A date in YYYY-MM-DD form is required.
    if (!Digits(text, at, 4, year) || at >= text.size() || text[at++] != '-' || !Digits(text, at, 2, month) ||
        at >= text.size() || text[at++] != '-' || !Digits(text, at, 2, day))
        return std::nullopt;
    // The clock's range ends in 2262: later years would wrap around.
    if (year < 1970 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    // An optional time follows as THH:MM[:SS]. A seconds value of 60 is accepted.
    if (at < text.size()) {
        if (text[at++] != 'T' || !Digits(text, at, 2, hour) || at >= text.size() || text[at++] != ':' ||
            !Digits(text, at, 2, minute))
            return std::nullopt;
        if (at < text.size() && text[at] == ':' && (++at, !Digits(text, at, 2, second))) return std::nullopt;
        if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    }
    std::optional<int> offsetMinutes;
    // An offset is Z or ±HH:MM. Anything else left after the time fails the end check.
    if (at < text.size()) {
        if (text[at] == 'Z') {
            offsetMinutes = 0;
            ++at;
        } else if (text[at] == '+' || text[at] == '-') {
            const int sign = text[at++] == '-' ? -1 : 1;
            int oh = 0, om = 0;
            if (!Digits(text, at, 2, oh) || at >= text.size() || text[at++] != ':' ||
                !Digits(text, at, 2, om))
                return std::nullopt;
            offsetMinutes = sign * (oh * 60 + om);
        }
        if (at != text.size()) return std::nullopt;
    }
    using std::chrono::seconds;
    // With an offset the time is computed in UTC directly, so 2026-12-16T15:40:07+01:00 becomes
    // 14:40:07 UTC.
    if (offsetMinutes) {
        const long long utc = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second -
                              *offsetMinutes * 60LL;
        return std::chrono::system_clock::time_point(seconds(utc));
    }
    // Without an offset the time is taken as local through mktime. tm_isdst -1 leaves the
    // daylight-saving choice to the library.
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    if (t == std::time_t(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(t);
}

// Exactly one member, named "unit", with a string value is accepted. Whitespace is allowed, but
// anything after the closing brace is refused.
std::optional<std::string> ParseUnitBody(const std::string& body) {
    BodyReader r(body);
    if (!r.Char('{')) return std::nullopt;
    r.Space();
    const std::optional<std::string> key = r.String();
    if (!key || *key != "unit" || !r.Char(':')) return std::nullopt;
    r.Space();
    const std::optional<std::string> unit = r.String();
    if (!unit || !r.Char('}') || !r.AtEnd()) return std::nullopt;
    // The length is counted in bytes after unescaping. Escapes such as \n can produce control
    // characters, so the characters are checked again after decoding.
    if (unit->size() > kMaxUnitLength || !IsUtf8(*unit)) return std::nullopt;
    for (const char c : *unit)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    return unit;
}

}  // namespace tav::cli
