#pragma once
// Joining a folder and a file name with the platform's separator.
#include <string>
#include <string_view>

namespace tav {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The folder, one separator and the name. An empty folder gives the name alone.
inline std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != kPathSeparator) path += kPathSeparator;
    path += name;
    return path;
}

}  // namespace tav
