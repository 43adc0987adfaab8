#pragma once
// The station service's command-line options: where it listens and the
// token that POST requests must carry.
#include <optional>
#include <string>

namespace tav::cli {

struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: a free port chosen by the system
};

// "PORT", "ADDR:PORT" or "[IPv6]:PORT"; none when malformed.
std::optional<ListenAddress> ParseListenAddress(const std::string& text);

// 127.0.0.0/8, ::1 and localhost: reachable from this computer only.
bool IsLoopbackHost(const std::string& host);

// The token of `--api-token @FILE`: the file's first line without its line
// end. None, and why not in error, when the argument is not @FILE, the file
// cannot be read or the token is empty or too short.
std::optional<std::string> ReadApiToken(const std::string& argument, std::string& error);
inline constexpr std::size_t kMinTokenLength = 16;

// Empty when the service may start so, else why not (the command then ends
// with exit status 64).
std::string ListenRefusal(const ListenAddress& address, bool hasToken);

}  // namespace tav::cli
