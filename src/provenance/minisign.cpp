/*
 * Parses minisign key and signature files from text without verifying anything. Lines splits the
 * text at each LF. DecodeBase64 turns the key or signature line into bytes, whose length and
 * two-byte algorithm tag are checked before CopyBytes takes the key ID and the key or signature
 * out at fixed offsets. Each parser returns either the value or one error text.
 */
#include "provenance/minisign.h"

#include <cstring>
#include <vector>

#include "app/hex_encode.h"

namespace tav {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// A key line decodes to 42 bytes: the algorithm tag, then the key ID at offset 2, then the key at
// offset 10. A signature line decodes to 74 bytes with the same offsets.
constexpr std::size_t kKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The file's lines without their CR LF or LF (the trusted comment is signed
// as it stands, so nothing else is trimmed).
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

template <std::size_t N>
void CopyBytes(std::array<std::uint8_t, N>& to, const std::string& from, std::size_t at) {
    std::memcpy(to.data(), from.data() + at, N);
}

bool HasNul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
    // Each group of four characters gives three bytes. Padding may stand only as the third and
    // fourth character of the last group: one '=' drops the group's last byte, and two drop its
    // last two. Empty text gives an empty result.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + std::size_t(k)];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // a digit after padding
            v[k] = Base64Value(c);
            if (v[k] < 0) return std::nullopt;
        }
        const unsigned group = unsigned(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        out += char(group >> 16);
        if (pad < 2) out += char(group >> 8 & 0xFF);
        if (pad < 1) out += char(group & 0xFF);
    }
    return out;
}

std::string KeyIdText(const KeyId& id) {
    std::string text;
    // Walking the bytes from last to first reads them as a little-endian number. Bytes 34 12
    // followed by six zeros give "0000000000001234", which becomes "1234" once the leading zeros
    // go.
    for (std::size_t i = id.size(); i-- > 0;) AppendHexByte(text, id[i], HexCase::Upper);
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

Parsed<MinisignKey> ParseMinisignKey(std::string_view text) {
    if (text.size() > kMaxKeyFileBytes) return {std::nullopt, "the key file is too large to be a key"};
    // A NUL marks binary data, which is refused before any line is looked at.
    if (HasNul(text)) return {std::nullopt, "the key file is not text"};
    const std::vector<std::string_view> lines = Lines(text);
    if (lines.size() < 2 || !StartsWith(lines[0], kUntrustedPrefix))
        return {std::nullopt, "not a minisign public key file (its first line is not an untrusted comment)"};
    const std::optional<std::string> bytes = DecodeBase64(lines[1]);
    if (!bytes || bytes->size() != kKeyBytes)
        return {std::nullopt, "the key line is not a base64 minisign public key"};
    if (bytes->compare(0, 2, "Ed") != 0)
        return {std::nullopt, "the key is not an Ed25519 key (its algorithm is not \"Ed\")"};
    // Lines after the key must be empty, so a blank line at the end is accepted but a second key
    // is not.
    for (std::size_t i = 2; i < lines.size(); ++i)
        if (!lines[i].empty()) return {std::nullopt, "the key file has more than a key in it"};
    MinisignKey key;
    CopyBytes(key.keyId, *bytes, 2);
    CopyBytes(key.key, *bytes, 10);
    return {key, {}};
}

Parsed<MinisignSignature> ParseMinisignSignature(std::string_view text) {
    if (text.size() > kMaxSignatureFileBytes)
        return {std::nullopt, "the signature file is too large to be a signature"};
    if (HasNul(text)) return {std::nullopt, "the signature file is not text"};
    const std::vector<std::string_view> lines = Lines(text);
    if (lines.size() < 4 || !StartsWith(lines[0], kUntrustedPrefix))
        return {std::nullopt,
                "not a minisign signature file (it needs four lines, the first an untrusted comment)"};
    const std::optional<std::string> bytes = DecodeBase64(lines[1]);
    if (!bytes || bytes->size() != kSignatureBytes)
        return {std::nullopt, "the signature line is not a base64 minisign signature"};
    MinisignSignature s;
    // Apart from the tag itself, `prehashed` is the only field that tells the two signature forms
    // apart for the check.
    if (bytes->compare(0, 2, "ED") == 0) {
        s.prehashed = true;
    } else if (bytes->compare(0, 2, "Ed") != 0) {
        return {std::nullopt, "the signature's algorithm is neither \"Ed\" nor \"ED\""};
    }
    CopyBytes(s.keyId, *bytes, 2);
    CopyBytes(s.signature, *bytes, 10);
    if (!StartsWith(lines[2], kTrustedPrefix))
        return {std::nullopt, "the signature file's third line is not a trusted comment"};
    // The trusted comment is kept byte for byte after its prefix, because the global signature
    // covers it exactly.
    s.trustedComment = std::string(lines[2].substr(kTrustedPrefix.size()));
    const std::optional<std::string> global = DecodeBase64(lines[3]);
    // The global signature must decode to exactly 64 bytes.
    if (!global || global->size() != s.globalSignature.size())
        return {std::nullopt, "the signature file's last line is not a base64 global signature"};
    CopyBytes(s.globalSignature, *global, 0);
    for (std::size_t i = 4; i < lines.size(); ++i)
        if (!lines[i].empty()) return {std::nullopt, "the signature file has more than one signature in it"};
    return {s, {}};
}

}  // namespace tav
