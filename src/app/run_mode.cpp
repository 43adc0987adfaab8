/*
 * Turns the arguments after the program name into one text, reads a run mode from it, and maps a
 * mode to its window-title suffix.
 */
#include "app/run_mode.h"

#include <cstdio>

namespace tav {

RunMode ParseRunModeSwitch(std::string_view tail) {
    while (!tail.empty() && (tail.front() == ' ' || tail.front() == '\t')) tail.remove_prefix(1);
    std::string upper(tail);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (upper == "-MANU") return Manufacturing;
    if (upper == "-DUMP") return Dump;
    if (upper == "-SHIP") return Shipping;
    return Normal;
}

std::string CommandLineTail(int argc, const char* const* argv) {
    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    return tail;
}

const char* RunModeTitleSuffix(int mode) {
    switch (mode) {
        case Manufacturing:
            return " (M)";
        case Dump:
            return " (D)";
        case Shipping:
            return " (SHIP)";
        default:
            return "";
    }
}

}  // namespace tav
