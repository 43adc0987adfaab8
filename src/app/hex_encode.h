#pragma once
// Bytes as hexadecimal text: two digits a byte, the high digit first, in the
// letter case the reader of the text expects.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tav {

enum class HexCase { Upper, Lower };

// Appends the two digits of one byte.
inline void AppendHexByte(std::string& text, std::uint8_t byte, HexCase letters) {
    const char* digits = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    text += digits[byte >> 4];
    text += digits[byte & 0x0F];
}

// The bytes as hexadecimal text: "0A1B" (Upper) or "0a1b" (Lower).
inline std::string HexEncode(const std::uint8_t* bytes, std::size_t size, HexCase letters) {
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) AppendHexByte(text, bytes[i], letters);
    return text;
}

}  // namespace tav
