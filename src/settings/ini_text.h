#pragma once
// INI text as the platform's private-profile functions read and write it,
// working on the bytes of a whole file:
// - lines end in LF (a CR before it belongs to the line end);
// - a section starts with a line whose first non-blank character is '[' and
//   that holds a ']'; its name lies between the '[' and the last ']';
// - a key line holds '='; the key is the text before the first '=', the value
//   the text after it, both with surrounding blanks removed; a value enclosed
//   in matching single or double quotes loses them;
// - section and key names match ignoring ASCII letter case; the first
//   matching section and the first matching key in it count.
#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

// Finds the value of key in section. False when the section or key is missing.
bool IniFind(std::string_view text, std::string_view section, std::string_view key, std::string& value);

// Sets key in section to value. A present key keeps its line up to and
// including the '=' and its line end; a missing key is added after the last
// line of its section; a missing section is added at the end of the text. All
// other bytes stay as they were. New lines end as the text's first line does
// (CR LF when it has none). False, with the text untouched, when the names or
// the value cannot be stored as one line (empty name, line breaks, NUL, '=' in
// the key, a key starting with '[').
bool IniSet(std::string& text, std::string_view section, std::string_view key, std::string_view value);

// The integer of a value as the platform's integer reader takes it: its
// leading decimal digits (0 when there are none), wrapping as a 32-bit number.
int ParseLeadingDecimal(std::string_view value);

}  // namespace tav
