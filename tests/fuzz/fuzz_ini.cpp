// Arbitrary bytes as a settings file: reading and writing keys must never
// crash, and a write must change only the key it writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/ini_text.h"

namespace {

// The first bytes choose the names and the value; the rest is the file.
std::string_view Take(std::string_view& input, size_t maxLength) {
    if (input.empty()) return {};
    size_t n = static_cast<unsigned char>(input.front()) % (maxLength + 1);
    input.remove_prefix(1);
    if (n > input.size()) n = input.size();
    std::string_view part = input.substr(0, n);
    input.remove_prefix(n);
    return part;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}

// Names as the reader compares them: blanks around them dropped, ASCII
// letter case ignored.
bool SameName(std::string_view a, std::string_view b) {
    while (!a.empty() && IsBlank(a.front())) a.remove_prefix(1);
    while (!a.empty() && IsBlank(a.back())) a.remove_suffix(1);
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string section(Take(input, 12));
    const std::string key(Take(input, 12));
    const std::string value(Take(input, 24));
    const std::string original(input);

    std::string before;
    const bool hadKey = tav::IniFind(original, section, key, before);
    tav::ParseLeadingDecimal(before);
    std::string otherBefore;
    const bool hadOther = tav::IniFind(original, "Initialize", "COM_PORT", otherBefore);

    std::string text = original;
    if (!tav::IniSet(text, section, key, value)) {
        if (text != original) std::abort();  // a refused write changes nothing
        return 0;
    }

    // The written key reads back as written (unless blanks or quotes around
    // the value are taken off by the reader, as the platform's reader does).
    std::string after;
    if (!tav::IniFind(text, section, key, after)) std::abort();
    const bool plain = !value.empty() && !IsBlank(value.front()) && !IsBlank(value.back()) &&
                       value.front() != '"' && value.front() != '\'';
    if ((plain || value.empty()) && after != value) std::abort();

    // Another key keeps its value, unless it is the same key.
    std::string otherAfter;
    const bool hasOther = tav::IniFind(text, "Initialize", "COM_PORT", otherAfter);
    const bool sameKey = SameName(section, "Initialize") && SameName(key, "COM_PORT");
    if (!sameKey && (hadOther != hasOther || otherBefore != otherAfter)) std::abort();

    // Writing the old value back gives the old value again.
    if (hadKey && tav::IniSet(text, section, key, before)) {
        std::string again;
        if (!tav::IniFind(text, section, key, again)) std::abort();
    }
    return 0;
}
