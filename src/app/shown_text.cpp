/*
 * Escapes control bytes for display: ShownText walks the text byte by byte and hands each C0, DEL
 * or UTF-8 C1 byte to AppendHexEscape, and ShownBounded cuts the input before escaping it.
 */
#include "app/shown_text.h"

namespace tav {

void AppendHexEscape(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}

std::string ShownText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C2 followed by 80 to 9F is a C1 control; both bytes are escaped and the second is
        // skipped, while C2 41 passes through unchanged.
        const bool utf8C1 =
            c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        if (utf8C1) {
            AppendHexEscape(out, c);
            AppendHexEscape(out, static_cast<unsigned char>(text[++i]));
        } else if (c < 0x20 || c == 0x7F) {
            AppendHexEscape(out, c);
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string ShownBounded(std::string_view text, std::size_t maxLength) {
    // The cut counts input bytes, so the escaped result can be longer than maxLength.
    std::string shown = ShownText(text.substr(0, maxLength));
    if (text.size() > maxLength) shown += "...";
    return shown;
}

}  // namespace tav
