#pragma once
// Replacing a whole file so that a reader, or the disk after a crash, sees
// either the old contents or the new ones, never a truncated mix: the bytes go
// to a new file in the same folder, are flushed to disk, and the new file is
// renamed over the old one.
#include <string>
#include <string_view>

namespace tav {

enum class FileAccess {
    Shared,         // an existing file keeps its permissions; a new one gets the usual ones
    OwnerOnly,      // readable and writable by its owner only (stored secrets)
    ReadableByAll,  // writable by its owner, readable by every user (POSIX 0644; on
                    // Windows the folder's access rules, as for Shared)
};

// Platform function (file_replace_posix.cpp, file_replace_win32.cpp).
// Returns false when any step fails; the old file is then left as it was and
// no temporary file remains.
bool WriteFileAtomically(const std::string& target, std::string_view contents,
                         FileAccess access = FileAccess::Shared);

// Platform function: whether a new file can be made in the folder.
bool IsFolderWritable(const std::string& folder);

}  // namespace tav
