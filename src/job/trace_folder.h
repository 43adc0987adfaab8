#pragma once
// The folder where failed writes leave their traces: each trace a file of its
// own, named <stem>.trace.txt, written whole, and the oldest traces removed
// once the folder holds more than its bounds.
#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

inline constexpr const char* kTraceFileSuffix = ".trace.txt";

struct TraceFolderBounds {
    std::size_t maxFiles = 100;
    std::uintmax_t maxBytes = 20u * 1024 * 1024;
};

struct SavedTrace {
    std::string path;   // absolute; empty when nothing was saved
    std::string error;  // why not
    bool ok() const { return error.empty(); }
};

// Makes the folder, writes `text` to a new file <stem>.trace.txt in it (a
// number is added to the stem while that name is taken; characters other
// than letters, digits, '.', '-' and '_' become '_'), then removes the oldest
// *.trace.txt files while there are more than the bounds allow. The file just
// written stays, and so does anything not named *.trace.txt.
SavedTrace SaveTrace(const std::string& folder, const std::string& nameStem, std::string_view text,
                     const TraceFolderBounds& bounds = {});

}  // namespace tav
