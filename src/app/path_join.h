#pragma once
// Joining a folder and a file name with the platform's separator.
#include <string>
#include <string_view>

namespace tav {

// The platform's folder separator ('\\' on Windows, '/' elsewhere).
extern const char kPathSeparator;

// The folder, one separator and the name. An empty folder gives the name alone.
inline std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != kPathSeparator) path += kPathSeparator;
    path += name;
    return path;
}

}  // namespace tav
