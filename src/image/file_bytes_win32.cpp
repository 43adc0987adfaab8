// Reading a regular file whole on Windows. Only a disk file is read; other
// readers and writers of the file are not shut out while it is read.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <new>

#include "image/file_bytes.h"

namespace tav {

// Gives false, leaving out untouched, when the file cannot be opened, is not a disk file, is a
// folder, or a read or allocation fails; otherwise out holds the bytes and complete tells whether
// the end came within limit.
bool ReadRegularFile(const std::string& path, std::size_t limit, FileBytes& out) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Closes the handle on every return below.
    struct Closer {
        HANDLE h;
        ~Closer() { CloseHandle(h); }
    } closer{file};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return false;
    }
    const unsigned long long fileSize =
        (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // One byte past the current size lets the first pass meet the end: a 100-byte file with a
    // larger limit reads 100 bytes, then 0.
    std::size_t capacity = fileSize + 1 > limit ? limit : static_cast<std::size_t>(fileSize + 1);
    std::unique_ptr<char[]> data(new (std::nothrow) char[capacity > 0 ? capacity : 1]);
    if (!data) return false;
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            if (capacity >= limit) break;
            // Doubles but never passes limit; comparing with limit - capacity keeps capacity * 2
            // from overflowing.
            const std::size_t larger = capacity > limit - capacity ? limit : capacity * 2;
            std::unique_ptr<char[]> grown(new (std::nothrow) char[larger]);
            if (!grown) return false;
            std::memcpy(grown.get(), data.get(), size);
            data = std::move(grown);
            capacity = larger;
        }
        const std::size_t room = capacity - size;
        // ReadFile takes a DWORD count, so one read asks for at most 0x10000000 bytes.
        const DWORD chunk = room > 0x10000000 ? 0x10000000 : static_cast<DWORD>(room);
        DWORD n = 0;
        if (!ReadFile(file, data.get() + size, chunk, &n, nullptr)) return false;
        if (n == 0) {
            out.data = std::move(data);
            out.size = size;
            out.complete = true;
            return true;
        }
        size += n;
    }
    // At the limit one more byte is tried: complete only when none follows.
    char probe;
    DWORD n = 0;
    if (!ReadFile(file, &probe, 1, &n, nullptr)) return false;
    out.data = std::move(data);
    out.size = size;
    out.complete = n == 0;
    return true;
}

}  // namespace tav
