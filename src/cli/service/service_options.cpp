/*
 * Parses the --listen value, reads the API token from the file named after '@', and decides
 * whether an address may be used without a token. The functions do not depend on each other. Each
 * reports failure through an empty optional, an error string, or a non-empty refusal.
 */
#include "cli/service/service_options.h"

#include <cctype>
#include <fstream>

namespace tav::cli {

std::optional<ListenAddress> ParseListenAddress(const std::string& text) {
    ListenAddress address;
    std::string port = text;
    // In the bracketed form, the host lies between '[' and "]:". For "[::1]:8080" the host is
    // "::1" and the port is "8080". An empty "[]" is refused.
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find("]:");
        if (close == std::string::npos || close == 1) return std::nullopt;
        address.host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        address.host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.host.empty() || address.host.find(':') != std::string::npos) return std::nullopt;
    }
    // At most five digits keeps stoi in range before the 65535 bound.
    if (port.empty() || port.size() > 5) return std::nullopt;
    for (const char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    address.port = std::stoi(port);
    if (address.port > 65535) return std::nullopt;
    // Host characters are limited to letters, digits, '.', '-' and ':'.
    for (const char c : address.host)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':')
            return std::nullopt;
    return address;
}

bool IsLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

std::optional<std::string> ReadApiToken(const std::string& argument, std::string& error) {
    if (argument.empty() || argument[0] != '@') {
        error =
            "--api-token takes @FILE, a file holding the token: the token itself is never given on the "
            "command line (other users of the computer can read it there).";
        return std::nullopt;
    }
    const std::string path = argument.substr(1);
    std::ifstream in(path, std::ios::binary);
    std::string token;
    // Only the first line is read, and an empty file fails here.
    if (!in || !std::getline(in, token)) {
        error = "--api-token: the token file " + path + " cannot be read.";
        return std::nullopt;
    }
    // Trailing CR, spaces and tabs are dropped, so a file saved with CRLF line ends still works.
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ' || token.back() == '\t'))
        token.pop_back();
    bool printable = true;
    // Every character must lie between 0x21 and 0x7E, so a space inside the token fails.
    for (const char c : token) printable = printable && c > 0x20 && c < 0x7F;
    if (token.size() < kMinTokenLength || !printable) {
        error = "--api-token: the first line of " + path + " must be a token of at least " +
                std::to_string(kMinTokenLength) +
                " visible ASCII characters (for example: openssl rand -hex 32).";
        return std::nullopt;
    }
    return token;
}

std::string ListenRefusal(const ListenAddress& address, bool hasToken) {
    // Having a token, or a loopback host, leaves nothing to refuse.
    if (hasToken || IsLoopbackHost(address.host)) return {};
    return "--listen " + address.host +
           ": this address is reachable from other computers; give --api-token "
           "@FILE (a file holding the token every POST must carry), or listen on 127.0.0.1.";
}

}  // namespace tav::cli
