/*
 * Parses ODBC connection strings with one scanner, ForEachAttribute, which reports each key=value
 * span by offsets. HasPassword, MaskPassword and the malformed-string check all use it.
 * ResolveRecordsConnection takes the first line of an @FILE, makes a bare name a DSN and builds
 * the masked form. It then refuses unclosed braces and a password typed on the command line, and
 * adds the environment password in braces. MaskSecret is a plain substring replace that does not
 * use the scanner.
 */
#include "records/connection.h"

#include <fstream>

#include "app/ascii_text.h"

namespace tav {

namespace {

// Calls visit(keyBegin, keyEnd, valueBegin, valueEnd) for each key=value of
// an ODBC connection string ({...} values may hold ';', "}}" is a brace).
// False when braces do not close.
template <typename Visit>
bool ForEachAttribute(std::string_view s, Visit visit) {
    // Example "DSN=x;PWD={a;}}b}": DSN gets value 4..5. PWD's value starts at '{', and "}}" is
    // skipped as one brace, so the ';' inside stays in the value. The value ends at the closing
    // '}' and the end of the string.
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t keyBegin = i;
        while (i < s.size() && s[i] != '=' && s[i] != ';') ++i;
        const std::size_t keyEnd = i;
        // A piece with no '=' (empty, or a bare word) is stepped over without a visit.
        if (i == s.size() || s[i] == ';') {
            ++i;
            continue;
        }
        ++i;  // '='
        const std::size_t valueBegin = i;
        if (i < s.size() && s[i] == '{') {
            ++i;
            for (;;) {
                // Reaching the end inside braces is the only failure. Attributes before it have
                // already been visited.
                if (i >= s.size()) return false;
                if (s[i] == '}') {
                    if (i + 1 < s.size() && s[i + 1] == '}') {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
        }
        while (i < s.size() && s[i] != ';') ++i;
        visit(keyBegin, keyEnd, valueBegin, i);
        ++i;
    }
    return true;
}

// Keys match after trimming spaces and ignoring case, so " pwd " counts.
bool IsPasswordKey(std::string_view key) {
    while (!key.empty() && key.front() == ' ') key.remove_prefix(1);
    while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
    return EqualNoCase(key, "PWD") || EqualNoCase(key, "Password");
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    std::size_t from = 0;
    while (from < text.size() && text[from] == ' ') ++from;
    return text.substr(from);
}

}  // namespace

bool HasPassword(std::string_view connection) {
    bool found = false;
    ForEachAttribute(connection, [&](std::size_t kb, std::size_t ke, std::size_t, std::size_t) {
        if (IsPasswordKey(connection.substr(kb, ke - kb))) found = true;
    });
    return found;
}

std::string MaskPassword(std::string_view connection) {
    std::string out;
    // copied is the offset in connection up to which out holds text. Example "DSN=x;PWD=s": out
    // becomes "DSN=x;PWD=***" and copied becomes 11, leaving no tail.
    std::size_t copied = 0;
    const bool whole =
        ForEachAttribute(connection, [&](std::size_t kb, std::size_t ke, std::size_t vb, std::size_t ve) {
            if (!IsPasswordKey(connection.substr(kb, ke - kb))) return;
            out.append(connection.substr(copied, vb - copied));
            out += "***";
            copied = ve;
        });
    // Without closed braces the spans cannot be trusted. The first "pwd", or else "password",
    // found anywhere in the lowered text cuts the string there, even inside another key's value.
    // The result ends in the lowercase key and "=***".
    if (!whole) {
        // Braces that do not close: hide everything after a password key.
        const std::string lower = [&] {
            std::string l(connection);
            for (char& c : l) c = AsciiLower(c);
            return l;
        }();
        for (const char* key : {"pwd", "password"}) {
            const std::size_t at = lower.find(key);
            if (at != std::string::npos) return std::string(connection.substr(0, at)) + key + "=***";
        }
    }
    out.append(connection.substr(copied));
    return out;
}

std::string MaskSecret(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    // The search resumes three characters after the match start, just past the inserted "***", so
    // replaced text is not scanned again.
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
        text.replace(at, secret.size(), "***");
    return text;
}

RecordsConnection ResolveRecordsConnection(const std::string& value, bool fromCommandLine,
                                           const char* password) {
    RecordsConnection c;
    std::string text = value;
    // Only the file's first line is used. Trimmed drops trailing CR, LF and spaces, so a file with
    // CRLF line ends works.
    if (!text.empty() && text[0] == '@') {
        std::ifstream in(text.substr(1), std::ios::binary);
        std::string line;
        if (!in || !std::getline(in, line)) {
            c.error = {RecordsFault::BadConnection,
                       "the connection file " + text.substr(1) + " cannot be read"};
            return c;
        }
        text = Trimmed(line);
        // A string read from a file counts as not typed, so a password in it is allowed.
        fromCommandLine = false;
    }
    if (text.empty()) {
        c.error = {RecordsFault::BadConnection, "the connection string is empty"};
        return c;
    }
    // A bare name becomes a DSN: "mydsn" gives "DSN=mydsn".
    if (text.find('=') == std::string::npos) text = "DSN=" + text;
    // The masked form is made before the brace check, so the malformed error can quote the string
    // without its password.
    c.shown = MaskPassword(text);
    if (!ForEachAttribute(text, [](std::size_t, std::size_t, std::size_t, std::size_t) {})) {
        c.error = {RecordsFault::BadConnection, "the connection string " + c.shown +
                                                    " is malformed: a value opened with { is never closed"};
        return c;
    }
    if (fromCommandLine && HasPassword(text)) {
        c.error = {
            RecordsFault::PasswordOnCommandLine,
            "a password on the command line can be read by every user of this PC; put it in the DSN, in $" +
                std::string(kRecordsPasswordVariable) +
                ", or give the connection string in a file (--records @FILE)"};
        return c;
    }
    // The environment password is added only when the string names none, and never when it is
    // empty.
    if (password != nullptr && password[0] != '\0' && !HasPassword(text)) {
        std::string braced;
        // Each '}' is doubled so the value survives the braces: "a}b" becomes PWD={a}}b}.
        for (const char* p = password; *p; ++p) {
            braced += *p;
            if (*p == '}') braced += '}';
        }
        // text is not empty here, so back() is valid.
        if (text.back() != ';') text += ';';
        text += "PWD={" + braced + "}";
    }
    c.text = text;
    return c;
}

}  // namespace tav
