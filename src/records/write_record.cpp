/*
 * Turns a WriteRecord into one outbox line and back, and builds and parses the marker lines that
 * record what became of each record. Each field is escaped so that it holds no tab, LF or CR, the
 * fields are joined by tabs after a tag, and the line ends with the CRC-32 of everything before
 * the CRC's own tab. A torn or altered line therefore fails to decode. Decoding splits on tabs,
 * checks the tag and the field count, verifies the CRC, and only then unescapes the fields and
 * converts the numbers. Record ids are random version-4 UUIDs from a per-thread generator.
 */
#include "records/write_record.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "app/hex_encode.h"

namespace tav {

namespace {

// A record without a trace keeps the first form, which earlier versions read;
// one with a trace adds its path and its text.
constexpr std::string_view kRecordTag = "R1";
constexpr std::string_view kTracedRecordTag = "R2";
// The markers' tags, in OutboxMark's order.
constexpr std::string_view kMarkTags[] = {"S1", "J1", "L1", "C1"};
constexpr std::size_t kRecordFields = 24;        // tag, 22 values, CRC
constexpr std::size_t kTracedRecordFields = 26;  // and the trace's path and text

// Backslash is escaped too, so Unescape can tell a literal backslash followed by n from an escaped
// LF. Every other byte, non-ASCII included, passes unchanged.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        // A lone trailing backslash, or one before anything but backslash, t, n or r, makes the
        // whole field invalid rather than being kept as it is.
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 't':
                out += '\t';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Always yields at least one part: N tabs give N+1 parts, empty ones included, so "a\t\tb" gives
// a, an empty part and b.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', from);
        parts.push_back(
            line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
        if (tab == std::string_view::npos) return parts;
        from = tab + 1;
    }
}

std::optional<long long> ToInteger(std::string_view text) {
    // Text over 20 characters is refused before any digit is read. Only an optional leading minus
    // and decimal digits are accepted, so "+5" or " 5" fail.
    if (text.empty() || text.size() > 20) return std::nullopt;
    long long value = 0;
    bool negative = false;
    std::size_t i = 0;
    if (text[0] == '-') {
        negative = true;
        i = 1;
        if (text.size() == 1) return std::nullopt;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

long long Micros(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// Inverse of Micros: turns a microsecond count back into the system clock's own duration unit.
std::chrono::system_clock::time_point FromMicros(long long micros) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::microseconds(micros)));
}

std::string Hex8(std::uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", unsigned(value));
    return text;
}

}  // namespace

// Bitwise reflected CRC-32 with polynomial 0xEDB88320, with an all-ones start value and final
// inversion. The mask 0u - (crc & 1) is all ones when the low bit is set, so the polynomial is
// XORed in without a branch.
std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= std::uint8_t(c);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string NewRecordId() {
    // One generator per thread, seeded from the system's random source.
    thread_local std::mt19937_64 generator = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::uint8_t bytes[16];
    // Two 64-bit draws fill the 16 bytes, each spread low byte first.
    for (int i = 0; i < 16; i += 8) {
        const std::uint64_t value = generator();
        for (int k = 0; k < 8; ++k) bytes[i + k] = std::uint8_t(value >> (8 * k));
    }
    bytes[6] = std::uint8_t((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = std::uint8_t((bytes[8] & 0x3F) | 0x80);  // variant 1
    std::string id;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all,
        // which is exactly what IsRecordId checks.
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        AppendHexByte(id, bytes[i], HexCase::Lower);
    }
    return id;
}

bool IsRecordId(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Positions 8, 13, 18 and 23 are where NewRecordId puts its dashes. Upper-case hex is
        // refused because ids are only ever made lower-case.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string EncodeOutboxLine(const WriteRecord& r) {
    const std::string fields[] = {
        r.id,
        std::to_string(Micros(r.row.start)),
        std::to_string(Micros(r.row.end)),
        r.row.host,
        r.row.port,
        r.row.device,
        r.row.cable,
        std::to_string(r.row.baud),
        r.row.file,
        r.row.sha256,
        r.row.productName,
        r.row.firmVersion,
        r.row.productCode,
        std::to_string(r.row.blocks),
        std::to_string(r.row.checkSum),
        r.row.result,
        std::to_string(r.row.error),
        r.row.unit,
        r.station,
        r.tavVersion,
        r.row.signature,
        r.row.keyId,
    };
    // Either trace being non-empty switches to the R2 form. With both empty, the line is byte for
    // byte the R1 form.
    const bool traced = !r.row.trace.empty() || !r.trace.empty();
    std::string line(traced ? kTracedRecordTag : kRecordTag);
    for (const std::string& field : fields) {
        line += '\t';
        line += Escape(field);
    }
    if (traced) {
        line += '\t';
        line += Escape(r.row.trace);
        line += '\t';
        line += Escape(r.trace);
    }
    // The CRC covers the tag and every escaped field with their separating tabs, but not the tab
    // before the CRC nor the LF.
    const std::string crc = Hex8(Crc32(line));
    line += '\t';
    line += crc;
    line += '\n';
    return line;
}

std::optional<WriteRecord> DecodeOutboxLine(std::string_view line) {
    const std::vector<std::string_view> parts = SplitTabs(line);
    const bool traced = parts.size() == kTracedRecordFields && parts[0] == kTracedRecordTag;
    if (!traced && (parts.size() != kRecordFields || parts[0] != kRecordTag)) return std::nullopt;
    // The CRC text starts crcAt bytes in, and the checked span stops one byte earlier to leave out
    // its tab. For a 100-byte line ending in an 8-character CRC, crcAt is 92 and bytes 0 to 90 are
    // hashed.
    const std::size_t crcAt = line.size() - parts.back().size();
    if (parts.back() != Hex8(Crc32(line.substr(0, crcAt - 1)))) return std::nullopt;
    std::vector<std::string> v;
    // v holds only the values between the tag and the CRC, so v[0] is the id and v[22] and v[23]
    // exist only in the traced form.
    for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
        auto text = Unescape(parts[i]);
        if (!text) return std::nullopt;
        v.push_back(std::move(*text));
    }
    const auto start = ToInteger(v[1]);
    const auto end = ToInteger(v[2]);
    const auto baud = ToInteger(v[7]);
    const auto blocks = ToInteger(v[13]);
    const auto checkSum = ToInteger(v[14]);
    const auto error = ToInteger(v[16]);
    // The id must have the exact UUID form and every numeric field must parse, or the whole line
    // counts as no record.
    if (!IsRecordId(v[0]) || !start || !end || !baud || !blocks || !checkSum || !error) return std::nullopt;
    WriteRecord r;
    r.id = v[0];
    r.row.start = FromMicros(*start);
    r.row.end = FromMicros(*end);
    r.row.host = v[3];
    r.row.port = v[4];
    r.row.device = v[5];
    r.row.cable = v[6];
    r.row.baud = int(*baud);
    r.row.file = v[8];
    r.row.sha256 = v[9];
    r.row.productName = v[10];
    r.row.firmVersion = v[11];
    r.row.productCode = v[12];
    r.row.blocks = int(*blocks);
    r.row.checkSum = unsigned(*checkSum);
    r.row.result = v[15];
    r.row.error = int(*error);
    r.row.unit = v[17];
    r.station = v[18];
    r.tavVersion = v[19];
    r.row.signature = v[20];
    r.row.keyId = v[21];
    if (traced) {
        r.row.trace = v[22];
        r.trace = v[23];
    }
    return r;
}

std::string MarkerLine(OutboxMark mark, const std::string& id, std::string_view value) {
    std::string line(kMarkTags[int(mark)]);
    line += '\t';
    line += id;
    // Only LogPending carries a third value, the escaped write-log path. The other marks hold just
    // the tag, the id and the CRC.
    if (mark == OutboxMark::LogPending) {
        line += '\t';
        line += Escape(value);
    }
    const std::string crc = Hex8(Crc32(line));
    line += '\t';
    line += crc;
    line += '\n';
    return line;
}

std::optional<OutboxMarker> ParseMarkerLine(std::string_view line) {
    const std::vector<std::string_view> parts = SplitTabs(line);
    // Three parts is the least any marker has. The exact count is checked once the tag has fixed
    // the mark.
    if (parts.size() < 3) return std::nullopt;
    const auto tag = std::find(std::begin(kMarkTags), std::end(kMarkTags), parts[0]);
    if (tag == std::end(kMarkTags)) return std::nullopt;
    OutboxMarker marker;
    // The tag's index in kMarkTags becomes the mark's enum value, so the array must stay in
    // OutboxMark's order.
    marker.mark = OutboxMark(tag - std::begin(kMarkTags));
    if (parts.size() != (marker.mark == OutboxMark::LogPending ? 4u : 3u) || !IsRecordId(parts[1]))
        return std::nullopt;
    // Same CRC span as for records: everything before the tab that precedes the CRC.
    if (parts.back() != Hex8(Crc32(line.substr(0, line.size() - parts.back().size() - 1))))
        return std::nullopt;
    marker.id = std::string(parts[1]);
    if (marker.mark == OutboxMark::LogPending) {
        auto value = Unescape(parts[2]);
        if (!value) return std::nullopt;
        marker.value = std::move(*value);
    }
    return marker;
}

std::string SentMarkerLine(const std::string& id) {
    return MarkerLine(OutboxMark::Sent, id);
}

std::string SentMarkerId(std::string_view line) {
    const auto marker = ParseMarkerLine(line);
    // A marker of another kind, or a line that fails to parse, gives an empty id.
    return marker && marker->mark == OutboxMark::Sent ? marker->id : std::string();
}

std::string EscapeOutboxField(std::string_view text) {
    return Escape(text);
}

std::optional<std::string> UnescapeOutboxField(std::string_view text) {
    return Unescape(text);
}

}  // namespace tav
