#pragma once
// Text from outside (a file name, a trusted comment) as a message shows it:
// a tab as a space, other control characters replaced, length bounded.
#include <string>
#include <string_view>

namespace tav {

inline std::string ShownText(std::string_view text, std::size_t maxLength = 512) {
    std::string shown;
    for (const char c : text.substr(0, maxLength)) {
        const unsigned char u = static_cast<unsigned char>(c);
        shown += c == '\t' ? ' ' : u < 0x20 || u == 0x7F ? '?' : c;
    }
    if (text.size() > maxLength) shown += "...";
    return shown;
}

}  // namespace tav
