#pragma once
// Who may read a file besides its owner.
#include <string>

namespace tav {

// Platform function (file_readers_posix.cpp, file_readers_win32.cpp): whether
// every user of the machine may read the file (POSIX: its "other" read bit).
// False when it cannot be told; on Windows, where the folder's access rules
// decide, always false.
bool ReadableByEveryone(const std::string& path);

}  // namespace tav
