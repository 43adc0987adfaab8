/*
 * Parses JSON text by recursive descent into a tree of Json values for the tests to inspect. Parse
 * builds a JsonReader over the caller's string. Value looks at the next character to choose an
 * object, array, string, literal or number, and recurses for members and items. Eat and Space skip
 * whitespace, and m_at is the one cursor they all move forward. Json keeps every kind's fields
 * side by side and fills only those of its kind, and JsonLines splits text at newlines and hands
 * each line to Parse.
 */
#pragma once
// A strict reader of the JSON tav-cli prints, for the tests: a whole text
// must be one value (objects, arrays, strings, numbers, true, false, null),
// else the parse fails. Strings keep \uXXXX escapes below 0x80 only.
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tav::e2e {

struct Json {
    // Fields that do not belong to the kind stay at their defaults, so a value that is missing or
    // is not a number reads as number 0 and empty text.
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // the string, or the number as written
    std::vector<Json> items;
    std::map<std::string, Json> members;

    bool has(const std::string& key) const { return members.count(key) != 0; }
    // A missing key, or any lookup on a value that is not an object, returns one shared default
    // Null. Chains like json["signature"]["status"] therefore never fail; they just end in empty
    // text.
    const Json& operator[](const std::string& key) const {
        static const Json none;
        auto it = members.find(key);
        return it == members.end() ? none : it->second;
    }
};

class JsonReader {
  public:
    // The value of the whole text; nullopt when it is not exactly one value.
    static std::optional<Json> Parse(const std::string& text) {
        JsonReader r(text);
        Json value;
        if (!r.Value(value)) return std::nullopt;
        r.Space();
        // Only whitespace may follow the value: "{} x" parses the object but is refused here.
        if (r.m_at != text.size()) return std::nullopt;
        return value;
    }

  private:
    // Keeps a reference to text, so the reader must not outlive it; Parse uses it only within its
    // own call.
    explicit JsonReader(const std::string& text) : m_text(text) {}

    void Space() {
        while (m_at < m_text.size() &&
               (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }
    bool Eat(char c) {
        Space();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool Word(const char* word) {
        const std::string w(word);
        // compare takes at most w.size() characters from m_at, so the match fails when fewer are
        // left. No whitespace is skipped here, because Value has already called Space.
        if (m_text.compare(m_at, w.size(), w) != 0) return false;
        m_at += w.size();
        return true;
    }
    // Appends to out rather than replacing it; the callers pass empty strings.
    bool String(std::string& out) {
        if (!Eat('"')) return false;
        while (m_at < m_text.size()) {
            const char c = m_text[m_at++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;  // raw control character
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_at >= m_text.size()) return false;
            const char e = m_text[m_at++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    if (m_at + 4 > m_text.size()) return false;
                    const long code = std::strtol(m_text.substr(m_at, 4).c_str(), nullptr, 16);
                    if (code >= 0x80) return false;
                    out += char(code);
                    m_at += 4;
                    break;
                }
                default:
                    return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    bool Value(Json& v) {
        Space();
        if (m_at >= m_text.size()) return false;
        const char c = m_text[m_at];
        if (c == '{') {
            ++m_at;
            v.kind = Json::Object;
            if (Eat('}')) return true;
            do {
                std::string key;
                Json member;
                if (!String(key) || !Eat(':') || !Value(member)) return false;
                // emplace does not replace, so {"a":1,"a":2} fails the whole parse rather than
                // keeping either value.
                if (!v.members.emplace(key, std::move(member)).second) return false;  // a key twice
            } while (Eat(','));
            // A trailing comma goes round the loop again and fails in String at the closing brace;
            // without a comma, the object must close here.
            return Eat('}');
        }
        if (c == '[') {
            ++m_at;
            v.kind = Json::Array;
            if (Eat(']')) return true;
            do {
                Json item;
                if (!Value(item)) return false;
                v.items.push_back(std::move(item));
            } while (Eat(','));
            return Eat(']');
        }
        if (c == '"') {
            v.kind = Json::String;
            return String(v.text);
        }
        if (Word("true") || Word("false")) {
            v.kind = Json::Bool;
            // m_at is past the word, so its last two letters are "ue" only for true; false ends in
            // "se".
            v.boolean = m_text[m_at - 1] == 'e' && m_text[m_at - 2] == 'u';
            return true;
        }
        // kind is left at its default Null.
        if (Word("null")) return true;
        const char* begin = m_text.c_str() + m_at;
        char* end = nullptr;
        // The number is whatever strtod reads from here. end equal to begin means nothing numeric
        // was found, as with a stray brace.
        v.number = std::strtod(begin, &end);
        if (end == begin) return false;
        v.kind = Json::Number;
        // text keeps the characters read, so "12.50" gives number 12.5 and text "12.50".
        v.text.assign(begin, static_cast<std::size_t>(end - begin));
        m_at += std::size_t(end - begin);
        return true;
    }

    const std::string& m_text;
    std::size_t m_at = 0;
};

// The lines of a text, each parsed as one JSON value (JSON lines); an empty
// list when any line is not.
inline std::vector<Json> JsonLines(const std::string& text, std::string* bad = nullptr) {
    std::vector<Json> values;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        // A final newline ends the loop with at equal to size, so "x\n" yields one line. An empty
        // line inside the text is parsed as "" and fails.
        at = end + 1;
        auto value = JsonReader::Parse(line);
        if (!value) {
            // bad receives the first line that failed. An empty result looks the same for empty
            // text and for failure.
            if (bad) *bad = line;
            return {};
        }
        values.push_back(std::move(*value));
    }
    return values;
}

}  // namespace tav::e2e
