#pragma once
// Text from files, devices and the database as a terminal, a CSV row or a
// text box may show it: a control character must not move the cursor, clear
// the screen, set a window title or forge a line. Each one is shown as \xHH
// instead; every other byte stays as it is, so printable text (UTF-8 and
// code page bytes included) reads exactly as before.
#include <cstddef>
#include <string>
#include <string_view>

namespace tav {

// Appends "\xHH" (upper-case hex digits) for one byte.
void AppendHexEscape(std::string& out, unsigned char byte);

// The text with every C0 control character (tab, CR and LF included), DEL
// and every C1 control character in its UTF-8 form (C2 80 to C2 9F) written
// as \xHH.
std::string ShownText(std::string_view text);

// ShownText of at most the first maxLength bytes, with "..." when the text
// is longer: a name or comment from outside inside a one-line message.
std::string ShownBounded(std::string_view text, std::size_t maxLength = 512);

}  // namespace tav
