/*
 * Writes and reads the text form of a line trace. FormatTrace emits the "# tav-trace: " line with
 * the format version, then each valid header entry as "# key: value", then one line per event with
 * its time, name, and hex bytes or text. ParseTrace walks the text line by line: it checks the
 * first line, takes header lines only before the first event, and hands every other line to
 * ParseEvent. It stops at the first fault with "line N: why" and drops everything parsed so far.
 * ReadTraceFile reads a bounded regular file and passes its bytes to ParseTrace.
 */
#include "job/trace_file.h"

#include <cstdio>

#include "app/file_bytes.h"
#include "app/hex_encode.h"
#include "app/shown_text.h"

namespace tav {

namespace {

// ParseTrace refuses the 201st "#" line; the first line is not counted.
constexpr std::size_t kMaxHeaderLines = 200;
constexpr std::size_t kMaxKeyLength = 64;
constexpr const char kFirstLinePrefix[] = "# tav-trace: ";

// Only lowercase letters, digits and '-', 1 to 64 characters; FormatTrace skips keys that fail
// this, so every header line it writes can be read back.
bool IsKey(std::string_view key) {
    if (key.empty() || key.size() > kMaxKeyLength) return false;
    for (const char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// Only tx and rx events hold bytes; every other kind keeps its arguments as text.
bool Carries(TraceEventKind kind) {
    return kind == TraceEventKind::Tx || kind == TraceEventKind::Rx;
}

// A negative time is written as 0; 1904512 µs gives 1 s and 904512 µs, so "+1.904512", and 612034
// µs gives "+0.612034".
void AppendTime(std::string& out, std::int64_t micros) {
    if (micros < 0) micros = 0;
    char text[40];
    std::snprintf(text, sizeof text, "+%lld.%06lld", static_cast<long long>(micros / 1'000'000),
                  static_cast<long long>(micros % 1'000'000));
    out += text;
}

// Accepts both letter cases, although FormatTrace writes upper case only.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A decimal number of at most 12 digits; false for anything else.
bool ParseCount(std::string_view text, std::int64_t& value) {
    // Twelve digits keep the value below 10^12, so the int64 cannot overflow.
    if (text.empty() || text.size() > 12) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

std::string Quoted(std::string_view text) {
    return "\"" + ShownBounded(text, 40) + "\"";
}

// ParseEvent recognises a name only by comparing it with TraceEventName of each kind here, so a
// kind missing from this list is written but refused on reading.
const TraceEventKind kAllKinds[] = {
    TraceEventKind::Tx,         TraceEventKind::Rx,           TraceEventKind::Timeout,
    TraceEventKind::ReadFailed, TraceEventKind::WriteFailed,  TraceEventKind::Open,
    TraceEventKind::OpenFailed, TraceEventKind::Close,        TraceEventKind::Line,
    TraceEventKind::Timeouts,   TraceEventKind::Purge,        TraceEventKind::Escape,
    TraceEventKind::LowLatency, TraceEventKind::LatencyTimer, TraceEventKind::Gap,
};

// One event line; an empty result, else why it is not one.
std::string ParseEvent(std::string_view line, TraceEvent& event) {
    std::size_t at = 0;
    // An event line is "+S.UUUUUU name[ args]"; anything not starting with '+' is neither a header
    // line nor an event at this point.
    if (line.empty() || line[0] != '+') return "neither a header line nor an event: " + Quoted(line);
    ++at;
    std::int64_t seconds = 0;
    const std::size_t secondsStart = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        // At most 10 digits of seconds, so seconds * 1'000'000 stays far below the int64 limit.
        if (at - secondsStart >= 10) return "a time of more than 10 digits";
        seconds = seconds * 10 + (line[at] - '0');
        ++at;
    }
    // At least one digit of seconds must come before the '.'.
    if (at == secondsStart || at >= line.size() || line[at] != '.') return "a time is not +S.UUUUUU";
    ++at;
    std::int64_t fraction = 0;
    // Exactly six digits of microseconds; "+1.5 rx 5A" is refused.
    for (int i = 0; i < 6; ++i, ++at) {
        if (at >= line.size() || line[at] < '0' || line[at] > '9') return "a time is not +S.UUUUUU";
        fraction = fraction * 10 + (line[at] - '0');
    }
    // A time alone, or one followed by anything but a space, has no event.
    if (at >= line.size() || line[at] != ' ') return "no event after the time";
    ++at;
    event.micros = seconds * 1'000'000 + fraction;
    // The name runs to the next space; with no space the arguments are empty.
    const std::size_t nameEnd = line.find(' ', at);
    const std::string_view name =
        line.substr(at, nameEnd == std::string_view::npos ? line.size() - at : nameEnd - at);
    const std::string_view args =
        nameEnd == std::string_view::npos ? std::string_view() : line.substr(nameEnd + 1);
    bool known = false;
    for (const TraceEventKind kind : kAllKinds) {
        if (name == TraceEventName(kind)) {
            event.kind = kind;
            known = true;
            break;
        }
    }
    if (!known) return "unknown event " + Quoted(name);
    if (Carries(event.kind)) {
        // Two hex digits a byte, one space between.
        if (args.empty()) return std::string(name) + " without bytes";
        // n bytes take 3n-1 characters: "5A A0" has 5, plus 1 is 6, so 2 bytes. A trailing space
        // gives "5A " with 3+1=4, which is refused.
        if ((args.size() + 1) % 3 != 0)
            return "bytes of " + std::string(name) + " are not pairs of hex digits";
        const std::size_t count = (args.size() + 1) / 3;
        if (count > kMaxTraceEventBytes)
            return "more than " + std::to_string(kMaxTraceEventBytes) + " bytes in one event";
        event.bytes.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t p = i * 3;
            const int high = HexDigit(args[p]);
            const int low = HexDigit(args[p + 1]);
            if (high < 0 || low < 0) return "bad hex byte " + Quoted(args.substr(p, 2));
            // The last byte needs no separator; each earlier pair must be followed by a space.
            if (i + 1 < count && args[p + 2] != ' ')
                return "bytes of " + std::string(name) + " are not pairs of hex digits";
            event.bytes[i] = std::uint8_t(high * 16 + low);
        }
        return {};
    }
    // timeout, gap and read-failed need a decimal count, and only timeout may be 0; the number
    // stays in the event's text, as every other non-byte argument does.
    if (event.kind == TraceEventKind::Timeout || event.kind == TraceEventKind::Gap ||
        event.kind == TraceEventKind::ReadFailed) {
        std::int64_t value = 0;
        if (!ParseCount(args, value)) return std::string(name) + " without its number: " + Quoted(args);
        if (value == 0 && event.kind != TraceEventKind::Timeout) return std::string(name) + " of 0";
    }
    event.text.assign(args.data(), args.size());
    return {};
}

}  // namespace

// Searches linearly; a repeated key gets the new value but keeps its first place in the order.
void TraceHeader::Set(const std::string& key, const std::string& value) {
    for (auto& entry : m_entries) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    m_entries.emplace_back(key, value);
}

// An empty result means either a missing key or an empty value; Has tells the two apart.
std::string TraceHeader::Get(std::string_view key) const {
    for (const auto& entry : m_entries)
        if (entry.first == key) return entry.second;
    return {};
}

bool TraceHeader::Has(std::string_view key) const {
    for (const auto& entry : m_entries)
        if (entry.first == key) return true;
    return false;
}

std::string FormatTrace(const TraceHeader& header, const std::vector<TraceEvent>& events) {
    std::string out;
    std::size_t estimate = 256;
    // A rough size of each line (time, name, three characters a byte, text); it only sets the
    // reserve, so an underestimate costs a reallocation and nothing else.
    for (const TraceEvent& e : events) estimate += 24 + e.bytes.size() * 3 + e.text.size();
    out.reserve(estimate);
    out += kFirstLinePrefix;
    out += kTraceFormatVersion;
    out += '\n';
    for (const auto& [key, value] : header.Entries()) {
        // The version line is already written, and an invalid key would not read back, so both are
        // left out without notice.
        if (key == "tav-trace" || !IsKey(key)) continue;
        out += "# ";
        out += key;
        out += ": ";
        out += ShownText(value);
        out += '\n';
    }
    for (const TraceEvent& e : events) {
        // A tx or rx with no bytes is dropped, since ParseEvent refuses one ("without bytes").
        if (Carries(e.kind) && e.bytes.empty()) continue;
        AppendTime(out, e.micros);
        out += ' ';
        out += TraceEventName(e.kind);
        if (Carries(e.kind)) {
            for (const std::uint8_t b : e.bytes) {
                out += ' ';
                AppendHexByte(out, b, HexCase::Upper);
            }
        } else if (!e.text.empty()) {
            out += ' ';
            out += ShownText(e.text);
        }
        out += '\n';
    }
    return out;
}

TraceParse ParseTrace(std::string_view text) {
    TraceParse parse;
    // On any failure the header and events are cleared, so a caller sees only the error; the
    // lambda returns a copy of parse for the caller to return.
    const auto fail = [&parse](std::size_t line, const std::string& why) {
        parse.error = "line " + std::to_string(line) + ": " + why;
        parse.header = TraceHeader();
        parse.events.clear();
        return parse;
    };
    // The size is checked before anything else; the message gives the bound in whole MiB, 4.
    if (text.size() > kMaxTraceFileBytes) {
        parse.error = "larger than " + std::to_string(kMaxTraceFileBytes / (1024 * 1024)) +
                      " MiB, far more than a trace holds";
        return parse;
    }
    if (text.empty()) {
        parse.error = "the file is empty";
        return parse;
    }
    std::size_t at = 0;
    std::size_t number = 0;
    std::size_t headerLines = 0;
    std::int64_t lastMicros = 0;
    while (at < text.size()) {
        ++number;
        const std::size_t end = text.find('\n', at);
        std::string_view line = text.substr(at, end == std::string_view::npos ? text.size() - at : end - at);
        // The length is checked on the raw line, before the final '\r' is removed.
        if (line.size() > kMaxTraceLineLength)
            return fail(number, "longer than " + std::to_string(kMaxTraceLineLength) + " characters");
        // The last line must end in '\n', as FormatTrace always writes it; a file cut off mid-line
        // is refused.
        if (end == std::string_view::npos) return fail(number, "cut short (the line has no end)");
        at = end + 1;
        // A CRLF line ending is accepted, but any other '\r' fails the control-character check
        // below.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        for (const char c : line) {
            const auto byte = static_cast<unsigned char>(c);
            // Tabs count as control characters too; every byte from 0x80 up passes.
            if (byte < 0x20 || byte == 0x7F) {
                std::string shown;
                AppendHexEscape(shown, byte);
                return fail(number, "a control character (" + shown + ")");
            }
        }
        if (number == 1) {
            const std::string_view prefix(kFirstLinePrefix);
            if (line.substr(0, prefix.size()) != prefix)
                return fail(number, "not a trace (a trace begins with \"# tav-trace: 1\")");
            if (line.substr(prefix.size()) != kTraceFormatVersion)
                return fail(number, "trace format " + Quoted(line.substr(prefix.size())) +
                                        " is not known (this program reads format 1)");
            continue;
        }
        // Empty lines are refused anywhere after the first line.
        if (line.empty()) return fail(number, "an empty line");
        if (line[0] == '#') {
            if (!parse.events.empty()) return fail(number, "a header line after the events");
            if (++headerLines > kMaxHeaderLines)
                return fail(number, "more than " + std::to_string(kMaxHeaderLines) + " header lines");
            const std::size_t colon = line.find(':');
            // The key runs from after "# " to the first colon, so a value may itself hold colons:
            // "# port: COM7" gives key "port" and value "COM7". "# port:" gives an empty value,
            // and "# port:COM7" is refused.
            if (line.size() < 2 || line[1] != ' ' || colon == std::string_view::npos ||
                !IsKey(line.substr(2, colon - 2)))
                return fail(number, "a header line is not \"# key: value\": " + Quoted(line));
            std::string_view value = line.substr(colon + 1);
            if (!value.empty()) {
                if (value[0] != ' ')
                    return fail(number, "a header line is not \"# key: value\": " + Quoted(line));
                value.remove_prefix(1);
            }
            // A duplicate key overwrites the earlier value in its first place.
            parse.header.Set(std::string(line.substr(2, colon - 2)), std::string(value));
            continue;
        }
        if (parse.events.size() >= kMaxTraceEvents)
            return fail(number, "more than " + std::to_string(kMaxTraceEvents) + " events");
        TraceEvent event;
        if (const std::string why = ParseEvent(line, event); !why.empty()) return fail(number, why);
        // Equal times are allowed; only a decrease is refused.
        if (event.micros < lastMicros) return fail(number, "the time goes backwards");
        lastMicros = event.micros;
        parse.events.push_back(std::move(event));
    }
    return parse;
}

TraceFile ReadTraceFile(const std::string& path) {
    TraceFile file;
    FileBytes bytes;
    // One byte past the bound is asked for so that a larger file shows up as larger, not as a
    // valid prefix.
    if (!ReadRegularFile(path, kMaxTraceFileBytes + 1, bytes)) {
        file.status = TraceFile::Status::CannotOpen;
        file.trace.error =
            "cannot open " + ShownBounded(path) + " (no such file, not a regular file, or not readable)";
        return file;
    }
    if (!bytes.complete || bytes.size > kMaxTraceFileBytes) {
        file.status = TraceFile::Status::NotATrace;
        file.trace.error = ShownBounded(path) + " is larger than " +
                           std::to_string(kMaxTraceFileBytes / (1024 * 1024)) + " MiB: not a trace";
        return file;
    }
    file.trace = ParseTrace(std::string_view(bytes.data.get(), bytes.size));
    // A file that opened but does not parse is NotATrace; the parse error is kept in trace.error.
    file.status = file.trace.ok() ? TraceFile::Status::Read : TraceFile::Status::NotATrace;
    return file;
}

}  // namespace tav
