/*
 * Checks line names, finds pins, and turns a line's pin list into a text copy and back.
 * EncodePinsCopy writes a header line with the line name and the fetch time in microseconds, one
 * tab-separated line per pin, and an end line with the pin count and a CRC-32 of everything before
 * it. DecodePinsCopy checks that end line first, then every field, and gives nothing on any
 * mismatch. PinsCopyPath puts the copy in the outbox's folder.
 */
#include "records/release_pins.h"

#include <cstdio>
#include <filesystem>

#include "app/hex_encode.h"
#include "app/utf8_path.h"
#include "records/write_record.h"

namespace tav {

namespace {

// First field of the header line; a copy whose header starts with other text does not decode.
constexpr std::string_view kCopyTag = "TAV pins 1";

// There is always at least one part: an empty text gives one empty part, and a trailing separator
// gives an empty last part, so "a\tb\t" gives "a", "b" and "".
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// True only for exactly size digits of one case: 0-9 and A-F when upper, else 0-9 and a-f; an
// empty text passes when size is 0.
bool IsHex(std::string_view text, std::size_t size, bool upper) {
    if (text.size() != size) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (upper ? (c >= 'A' && c <= 'F') : (c >= 'a' && c <= 'f'))))
            return false;
    return true;
}

std::string ToHex(std::string_view text) {
    return HexEncode(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), HexCase::Lower);
}

// Takes only an even count of lower-case digits, two per byte, so "6f" gives the byte 111; an
// empty text gives an empty string, which the decoder takes as an empty comment.
std::optional<std::string> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0 || !IsHex(hex, hex.size(), false)) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        text += char(digit(hex[i]) << 4 | digit(hex[i + 1]));
    }
    return text;
}

// Takes 1 to 19 decimal digits and no sign, so a header with a negative time does not decode.
std::optional<long long> ToNumber(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

bool IsLineName(std::string_view line) {
    if (line.empty() || line.size() > 64 || line[0] == '.') return false;
    for (const char c : line) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// The first pin matching both product code and hash; its line is not compared. The pointer points
// into pins and holds only while that vector is unchanged.
const ReleasePin* FindPin(const std::vector<ReleasePin>& pins, std::string_view productCode,
                          std::string_view sha256) {
    for (const ReleasePin& pin : pins)
        if (pin.productCode == productCode && pin.sha256 == sha256) return &pin;
    return nullptr;
}

// One header line, one line per pin (hex-coded texts, so no field holds a
// separator), and an end line with the count and a CRC-32 of all before it.
std::string EncodePinsCopy(const PinsCopy& copy) {
    const long long micros =
        std::chrono::duration_cast<std::chrono::microseconds>(copy.fetchedAt.time_since_epoch()).count();
    std::string text = std::string(kCopyTag) + "\t" + copy.line + "\t" + std::to_string(micros) + "\n";
    // Product code, hash and key ID are written as they stand and checked only when decoded; line,
    // pinnedBy and pinnedAt are not written.
    for (const ReleasePin& pin : copy.pins)
        text += "pin\t" + pin.productCode + "\t" + pin.sha256 + "\t" + pin.keyId + "\t" + ToHex(pin.comment) +
                "\n";
    char crc[9];
    // Eight lower-case digits; the decoder compares the end line's text with this same formatting.
    std::snprintf(crc, sizeof crc, "%08x", unsigned(Crc32(text)));
    text += "end\t" + std::to_string(copy.pins.size()) + "\t" + crc + "\n";
    return text;
}

std::optional<PinsCopy> DecodePinsCopy(std::string_view text) {
    if (text.empty() || text.back() != '\n') return std::nullopt;
    // Searching from size-2 skips the final newline, so this finds the newline before the end
    // line; a text of one line is refused.
    const std::size_t endLine = text.rfind('\n', text.size() - 2);
    if (endLine == std::string_view::npos) return std::nullopt;
    const std::string_view body = text.substr(0, endLine + 1);
    const std::vector<std::string_view> end =
        Split(text.substr(endLine + 1, text.size() - endLine - 2), '\t');
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", unsigned(Crc32(body)));
    if (end.size() != 3 || end[0] != "end" || end[2] != crc) return std::nullopt;
    // The body without its last newline: lines[0] is the header, each later line a pin; a copy
    // with no pins has only the header.
    std::vector<std::string_view> lines = Split(body.substr(0, body.size() - 1), '\n');
    const std::vector<std::string_view> head = Split(lines[0], '\t');
    const std::optional<long long> micros = head.size() == 3 ? ToNumber(head[2]) : std::nullopt;
    if (head[0] != kCopyTag || !IsLineName(head[1]) || !micros) return std::nullopt;
    PinsCopy copy;
    copy.line = std::string(head[1]);
    copy.fetchedAt = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::microseconds(*micros)));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string_view> f = Split(lines[i], '\t');
        // Product code 32 lower-case digits, hash 64 lower-case, key ID up to 16 upper-case (empty
        // allowed).
        if (f.size() != 5 || f[0] != "pin" || !IsHex(f[1], 32, false) || !IsHex(f[2], 64, false) ||
            !(f[3].size() <= 16 && IsHex(f[3], f[3].size(), true)))
            return std::nullopt;
        const std::optional<std::string> comment = FromHex(f[4]);
        if (!comment) return std::nullopt;
        ReleasePin pin;
        // Each pin takes the copy's line; pinnedBy and pinnedAt keep their defaults.
        pin.line = copy.line;
        pin.productCode = std::string(f[1]);
        pin.sha256 = std::string(f[2]);
        pin.keyId = std::string(f[3]);
        pin.comment = *comment;
        copy.pins.push_back(std::move(pin));
    }
    // Compared as text: an end line holding 2 matches two pins, one holding 02 does not.
    if (std::to_string(copy.pins.size()) != end[1]) return std::nullopt;
    return copy;
}

std::string PinsCopyPath(const std::string& outboxPath, const std::string& line) {
    // The line goes into a file name; one that passed IsLineName has no separator or leading dot.
    // Outbox records/outbox with line L1 gives records/pins-L1.txt.
    const std::filesystem::path folder = PathFromUtf8(outboxPath).parent_path();
    return Utf8FromPath(folder / PathFromUtf8("pins-" + line + ".txt"));
}

}  // namespace tav
