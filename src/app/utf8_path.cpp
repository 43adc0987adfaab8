/*
 * Checks and repairs UTF-8 and moves paths between UTF-8 text and std::filesystem::path through
 * its u8string form. SequenceLength checks one sequence against the well-formed ranges; ValidUtf8
 * copies good sequences and replaces bad bytes, and PathFromUtf8 repairs text only where
 * kFileNamesAreUtf16 is set.
 */
#include "app/utf8_path.h"

namespace tav {

namespace {

// The length of the UTF-8 sequence at `i`, 0 when it is not one.
std::size_t SequenceLength(const std::string& text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // Some leads narrow the second byte's range: E0 needs A0 to BF (E0 9F 80 would be overlong),
    // ED stops at 9F (ED A0 80 is a surrogate), F4 stops at 8F.
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid.
    if (i + length > text.size()) return 0;
    if (at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return length;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = SequenceLength(text, i);
        if (n == 0) {
            // Only one byte is consumed, so "A" followed by E2 82 at the end becomes "A" and two
            // U+FFFD.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

std::filesystem::path PathFromUtf8(const std::string& text) {
    const std::string valid = kFileNamesAreUtf16 ? ValidUtf8(text) : text;
    try {
        return std::filesystem::path(std::u8string(valid.begin(), valid.end()));
    } catch (...) {
        return {};
    }
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    try {
        const std::u8string s = path.u8string();
        return std::string(s.begin(), s.end());
    } catch (...) {
        return {};
    }
}

}  // namespace tav
