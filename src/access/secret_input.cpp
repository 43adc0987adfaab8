/*
 * Reads one access code line from a stdio stream, and routes each access prompt to its reader:
 * scripts to ReadStreamLine, terminals to ReadSecretLine.
 */
#include "access/secret_input.h"

#include "access/secure_wipe.h"

namespace tav {

bool ReadStreamLine(std::FILE* stream, std::string& out) {
    SecureWipe(out);
    out.reserve(kMaxSecretLength + 1);  // one buffer, never moved
    bool any = false;
    bool tooLong = false;
    for (;;) {
        const int c = std::fgetc(stream);
        if (c == EOF) break;
        any = true;
        if (c == '\n') break;
        // Up to kMaxSecretLength + 1 bytes are kept so a trailing CR still fits: 1024 bytes plus
        // CR make 1025, the CR is then dropped and the line is taken.
        if (out.size() < kMaxSecretLength + 1) {
            out.push_back(static_cast<char>(c));
        } else {
            tooLong = true;
        }
    }
    if (!out.empty() && out.back() == '\r') out.pop_back();
    if (!any || tooLong || out.size() > kMaxSecretLength) {
        SecureWipe(out);
        return false;
    }
    return true;
}

bool StreamAccessPrompt::Ask(std::string& text) {
    return ReadStreamLine(m_stream, text);
}

bool TerminalAccessPrompt::Ask(std::string& text) {
    return ReadSecretLine("Access code: ", text);
}

}  // namespace tav
