#pragma once
// A file held under an exclusive lock for as long as the object lives: the
// outbox's one platform part (locked_file_posix.cpp, locked_file_win32.cpp).
// Threads and processes that open the same path wait for each other. Each
// call fails with FileAccess, or FileRefused for a path that is no plain file.
#include <memory>
#include <string>
#include <string_view>

#include "records/records_error.h"

namespace tav {

class LockedFile {
  public:
    virtual ~LockedFile() = default;
    // The whole file.
    virtual RecordsError ReadAll(std::string& text) = 0;
    // Appends at the end, flushed to disk before it returns. When the file
    // does not end in LF (a line cut short), an LF goes first, so the cut
    // line stays a line of its own.
    virtual RecordsError Append(std::string_view text) = 0;
    // Empties the file, flushed to disk.
    virtual RecordsError Truncate() = 0;
};

// Opens (creating it when create is set) and locks the file. Null with the
// reason in error; null with no error when it is missing and create is not
// set.
std::unique_ptr<LockedFile> OpenLockedFile(const std::string& path, bool create, RecordsError& error);

}  // namespace tav
