// Hex-text decoding, record unscrambling, the CHECK SUM conversion and the
// file-kind test.
#include <array>
#include <cstdint>
#include <string>

#include "app/ascii_text.h"
#include "image/fw_file_info.h"

namespace tav {

namespace {

// The container rule for one character: (c - '0') as a signed 8-bit value, less 7 above 9.
int CharValue(unsigned char c) {
    int v = static_cast<std::int8_t>(static_cast<std::uint8_t>(c - 0x30));
    if (v > 9) v -= 7;
    return v;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::size_t DecodeHexText(std::string_view text, std::uint8_t* out) {
    const std::size_t count = (text.size() + 1) / 2;
    for (std::size_t i = 0, j = 0; j < count; i += 2, ++j) {
        int high = CharValue(static_cast<unsigned char>(text[i]));
        int low = CharValue(i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0);
        // Only the low 8 bits of (high << 4) | low are kept; negative values
        // contribute their two's-complement low bits.
        out[j] = static_cast<std::uint8_t>(((static_cast<unsigned>(high) << 4) | static_cast<unsigned>(low)) &
                                           0xFF);
    }
    return count;
}

ByteString DecodeHexText(std::string_view text) {
    ByteString bytes((text.size() + 1) / 2);
    DecodeHexText(text, bytes.data());
    return bytes;
}

bool DecodeHexDigits(std::string_view text, std::uint8_t* out) {
    if (text.size() % 2 != 0) return false;
    // One table lookup per character; 0xFF marks a character that is not a digit.
    static constexpr auto kValues = [] {
        std::array<std::uint8_t, 256> values{};
        values.fill(0xFF);
        for (int c = 0; c < 10; ++c) values['0' + c] = static_cast<std::uint8_t>(c);
        for (int c = 0; c < 6; ++c) {
            values['A' + c] = static_cast<std::uint8_t>(10 + c);
            values['a' + c] = static_cast<std::uint8_t>(10 + c);
        }
        return values;
    }();
    unsigned bad = 0;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const std::uint8_t high = kValues[static_cast<unsigned char>(text[i])];
        const std::uint8_t low = kValues[static_cast<unsigned char>(text[i + 1])];
        bad |= (high | low) & 0xF0u;
        *out++ = static_cast<std::uint8_t>(high << 4 | (low & 0x0F));
    }
    return bad == 0;
}

bool DecodeHexDigits(std::string_view text, ByteString& bytes) {
    bytes.assign(text.size() / 2, 0);
    return DecodeHexDigits(text, bytes.data());
}

bool UnscrambleRecord(std::uint8_t* dst, const std::uint8_t* src, std::size_t length) {
    if (length < 4) return false;
    // The index byte names the key byte's position in front of it.
    const std::size_t k = src[length - 3];
    if (k >= length - 3) return false;
    // An odd key is added to every body byte, an even one subtracted.
    const std::uint8_t key = src[k];
    const unsigned d = (key & 1) ? key : (256u - key) % 256u;
    // The body is every byte before the index byte except the key byte.
    unsigned sum = 0;
    for (std::size_t j = 0; j < length - 3; ++j) {
        if (j == k) continue;
        const auto byte = static_cast<std::uint8_t>((src[j] + d) & 0xFF);
        *dst++ = byte;
        sum += byte;
    }
    // The scramble sum, high byte first.
    return (sum & 0xFFFF) == (static_cast<unsigned>(src[length - 2]) << 8 | src[length - 1]);
}

std::uint16_t ConvertCheckSumText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        HexDigitValue(text[i + 2]) >= 0) {
        i += 2;
    }
    // Magnitude, held just above 2^31 once it is out of range either way.
    constexpr std::uint64_t kCap = 0x80000001ull;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        int v = HexDigitValue(text[i]);
        if (v < 0) break;
        magnitude = magnitude * 16 + static_cast<unsigned>(v);
        if (magnitude > kCap) magnitude = kCap;
    }
    std::int64_t value;
    if (negative) {
        value = magnitude > 0x80000000ull ? -0x80000000ll : -static_cast<std::int64_t>(magnitude);
    } else {
        value = magnitude > 0x7FFFFFFFull ? 0x7FFFFFFFll : static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(value) & 0xFFFF);
}

bool IsHexFile(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string extension;
    for (char c : name.substr(dot + 1)) {
        if (c != '.') extension.push_back(AsciiLower(c));
    }
    return extension == "hex";
}

}  // namespace tav
