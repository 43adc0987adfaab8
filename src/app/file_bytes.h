#pragma once
// Reading a firmware file whole into memory. Only a regular file is read: a
// folder, a FIFO, a device or a socket is refused at once, without waiting on
// it, and a read that fails part way (a removable drive pulled) counts as a
// file that cannot be opened. Nothing here throws.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace tav {

struct FileBytes {
    std::unique_ptr<char[]> data;
    std::size_t size = 0;
    bool complete = false;  // the whole file was read (not only its first `limit` bytes)
};

// Platform function (file_bytes_posix.cpp, file_bytes_win32.cpp). Reads at
// most `limit` bytes of the file at path; false when it is not a regular
// file, cannot be opened, or a read fails.
bool ReadRegularFile(const std::string& path, std::size_t limit, FileBytes& out);

// Reads a stream to its end or to `limit` bytes through read (which returns
// the bytes it read, 0 at the end, or a negative value on failure); sizeHint
// is the size the file has now. Shared by the platform functions.
bool ReadStream(std::size_t sizeHint, std::size_t limit,
                const std::function<long long(char*, std::size_t)>& read, FileBytes& out);

}  // namespace tav
