/*
 * Appends text to the write log on Windows under one exclusive lock over the whole file. The
 * header line is written first only when the file is empty while that lock is held, and the data
 * is flushed before unlocking. OPEN_ALWAYS creates a missing file, and the share flags let other
 * processes keep it open meanwhile. Errors carry GetLastError's number, and a handle that is not a
 * disk file is refused.
 */
#include <windows.h>

#include "app/utf16_win32.h"
#include "records/write_log.h"

namespace tav {

namespace {

// Reads GetLastError when it is built, so it must run before CloseHandle or any other call that
// may change that value, as the lock failure below does.
RecordsError Reason(const std::string& path, const char* what) {
    return {RecordsFault::FileAccess, "cannot " + std::string(what) + " the write log " + path +
                                          " (Windows error " + std::to_string(GetLastError()) + ")"};
}

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

RecordsError AppendLocked(const std::string& path, std::string_view firstLine, std::string_view text) {
    // Paths are UTF-8, as everywhere in the program.
    HANDLE file = CreateFileW(Utf16Path(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Reason(path, "open");
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return {RecordsFault::FileRefused, "the write log " + path + " is not a regular file"};
    }
    // One lock over the whole possible range, held across the append.
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        const RecordsError error = Reason(path, "lock");
        CloseHandle(file);
        return error;
    }
    RecordsError error;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) error = Reason(path, "read the size of");
    // The size is read under the lock so that, of several writers racing on a new file, only the
    // first to lock sees 0 and writes the header.
    if (!error && size.QuadPart == 0 && !WriteAll(file, firstLine)) error = Reason(path, "write to");
    if (!error && !WriteAll(file, text)) error = Reason(path, "write to");
    if (!error && !FlushFileBuffers(file)) error = Reason(path, "flush");
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(file);
    return error;
}

std::string HostName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameA(name, &size)) return {};
    return std::string(name, size);
}

}  // namespace tav
