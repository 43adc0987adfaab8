// Reading a regular file whole on Windows. Only a disk file is read; other
// readers and writers of the file are not shut out while it is read.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "app/file_bytes.h"
#include "app/utf16_win32.h"

namespace tav {

bool ReadRegularFile(const std::string& path, std::size_t limit, FileBytes& out) {
    const HANDLE file = CreateFileW(Utf16Path(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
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
    return ReadStream(
        static_cast<std::size_t>(fileSize), limit,
        [file](char* buffer, std::size_t size) -> long long {
            const DWORD chunk = size > 0x10000000 ? 0x10000000 : static_cast<DWORD>(size);
            DWORD n = 0;
            if (!ReadFile(file, buffer, chunk, &n, nullptr)) return -1;
            return n;
        },
        out);
}

}  // namespace tav
