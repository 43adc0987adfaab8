/*
 * Reads and edits INI text held in one string. LineCursor splits the text into lines, and Locate
 * walks them to find the first matching section, the key's line in it and the section's last
 * non-blank line. IniFind and IniSet work from those offsets. IniSet either replaces only the
 * bytes after '=' on the key's line, inserts a key line after the section's last line, or appends
 * a new section, so no other byte moves.
 */
#include "settings/ini_text.h"

#include <optional>

#include "app/ascii_text.h"

namespace tav {

namespace {

bool IsBlank(char c) {
    // Byte 0x1A is trimmed like a space.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// One line of the text: [begin, contentEnd) is the line without its line end,
// next is where the following line begins.
struct Line {
    size_t begin = 0;
    size_t contentEnd = 0;
    size_t next = 0;
};

// Walks the lines of a text in order.
class LineCursor {
  public:
    // A UTF-8 byte-order mark at the start (editors write one) is no part of
    // the first line.
    explicit LineCursor(std::string_view text) : m_text(text) {
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF") m_pos = 3;
    }

    bool Next(Line& line) {
        if (m_pos >= m_text.size()) return false;
        line.begin = m_pos;
        size_t lf = m_text.find('\n', m_pos);
        size_t end = lf == std::string_view::npos ? m_text.size() : lf;
        line.next = lf == std::string_view::npos ? m_text.size() : lf + 1;
        // Only a CR just before the LF is dropped, so "a=1\r\n" gives "a=1". A line without LF
        // runs to the end of the text.
        if (end > line.begin && m_text[end - 1] == '\r') --end;
        line.contentEnd = end;
        m_pos = line.next;
        return true;
    }

  private:
    std::string_view m_text;
    size_t m_pos = 0;
};

// The section name of a header line, or nothing when the line is no header.
std::optional<std::string_view> SectionName(std::string_view content) {
    std::string_view s = Trim(content);
    if (s.empty() || s.front() != '[') return std::nullopt;
    // Text after the last ']' is ignored, so "[ x ] ; note" names "x".
    size_t close = s.rfind(']');
    if (close == std::string_view::npos || close == 0) return std::nullopt;
    return Trim(s.substr(1, close - 1));
}

struct KeyLine {
    std::string_view name;
    size_t equalsPos;  // offset of the '=' within the line content
};

std::optional<KeyLine> KeyOf(std::string_view content) {
    size_t eq = content.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return KeyLine{Trim(content.substr(0, eq)), eq};
}

std::string_view LineEndOf(std::string_view text) {
    size_t lf = text.find('\n');
    // The first line end decides: an LF without a CR before it gives LF; CR LF, or a text with no
    // LF at all, gives CR LF.
    if (lf != std::string_view::npos && (lf == 0 || text[lf - 1] != '\r')) return "\n";
    return "\r\n";
}

struct Location {
    bool sectionFound = false;
    bool keyFound = false;
    Line keyLine;
    size_t equalsPos = 0;
    Line lastSectionLine;  // header or last non-blank line of the section
};

Location Locate(std::string_view text, std::string_view section, std::string_view key) {
    Location loc;
    LineCursor cursor(text);
    Line line;
    bool inSection = false;
    while (cursor.Next(line)) {
        std::string_view content = text.substr(line.begin, line.contentEnd - line.begin);
        if (auto name = SectionName(content)) {
            // Any header after the matching section ends the search, even one with the same name,
            // so keys in a repeated section are never seen.
            if (inSection) break;  // only the first matching section counts
            if (EqualNoCase(*name, section)) {
                inSection = true;
                loc.sectionFound = true;
                loc.lastSectionLine = line;
            }
            continue;
        }
        if (!inSection) continue;
        // Trailing blank lines are not counted, so a new key goes after the last entry and before
        // the blank gap.
        if (!Trim(content).empty()) loc.lastSectionLine = line;
        auto k = KeyOf(content);
        if (k && EqualNoCase(k->name, key)) {
            loc.keyFound = true;
            loc.keyLine = line;
            loc.equalsPos = k->equalsPos;
            break;
        }
    }
    return loc;
}

bool Storable(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

bool IniFind(std::string_view text, std::string_view section, std::string_view key, std::string& value) {
    section = Trim(section);
    key = Trim(key);
    Location loc = Locate(text, section, key);
    if (!loc.keyFound) return false;
    std::string_view content = text.substr(loc.keyLine.begin, loc.keyLine.contentEnd - loc.keyLine.begin);
    std::string_view v = Trim(content.substr(loc.equalsPos + 1));
    // Quotes go only when both ends match: "\"ab\"" gives "ab", while "\"ab" stays as it is. An
    // empty value still returns true.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
        v = v.substr(1, v.size() - 2);
    }
    value.assign(v);
    return true;
}

bool IniSet(std::string& text, std::string_view section, std::string_view key, std::string_view value) {
    section = Trim(section);
    key = Trim(key);
    if (section.empty() || key.empty()) return false;
    if (!Storable(section) || !Storable(key) || !Storable(value)) return false;
    if (key.find('=') != std::string_view::npos || key.front() == '[') return false;

    Location loc = Locate(text, section, key);
    if (loc.keyFound) {
        size_t valueBegin = loc.keyLine.begin + loc.equalsPos + 1;
        // Replacement runs from just after '=' to the content end, so blanks before the old value
        // go too and the line end stays.
        text.replace(valueBegin, loc.keyLine.contentEnd - valueBegin, value);
        return true;
    }

    const std::string eol(LineEndOf(text));
    std::string keyLine;
    keyLine.append(key).append("=").append(value).append(eol);
    if (loc.sectionFound) {
        const Line& last = loc.lastSectionLine;
        if (last.next == text.size() && text.back() != '\n') {
            // The section's last line ends the text without a line end.
            text.insert(last.next, eol + keyLine);
        } else {
            text.insert(last.next, keyLine);
        }
        return true;
    }

    // A text not ending in LF gets a line end first so the header starts its own line. An empty
    // text gets none.
    if (!text.empty() && text.back() != '\n') text += eol;
    text.append("[").append(section).append("]").append(eol).append(keyLine);
    return true;
}

int ParseLeadingDecimal(std::string_view value) {
    // Unsigned arithmetic wraps without undefined behavior, so "4294967297" gives 1. Results above
    // 2147483647 come back negative through the cast.
    std::uint32_t result = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        result = result * 10u + static_cast<std::uint32_t>(c - '0');
    }
    return static_cast<int>(result);
}

}  // namespace tav
