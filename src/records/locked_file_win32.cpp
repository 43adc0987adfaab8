/*
 * Opens a file for reading and writing, holding an exclusive lock on its whole byte range, and
 * returns an object that reads it, appends to it or empties it while the lock is held.
 * OpenLockedFile opens or creates the file, refuses anything that is not a disk file, then waits
 * in LockFileEx until the lock is granted. Each change is flushed before its call returns. The
 * destructor releases the lock and then closes the handle.
 */
#include <windows.h>

#include "records/locked_file.h"

namespace tav {

namespace {

// GetLastError is read here, so callers call this right after the failing Windows call and before
// any other one, as OpenLockedFile does by building the error before CloseHandle.
RecordsError Reason(const std::string& what, const std::string& path) {
    return {RecordsFault::FileAccess,
            "cannot " + what + " " + path + " (Windows error " + std::to_string(GetLastError()) + ")"};
}

class Win32LockedFile final : public LockedFile {
  public:
    Win32LockedFile(HANDLE file, std::string path) : m_file(file), m_path(std::move(path)) {}
    ~Win32LockedFile() override {
        OVERLAPPED whole{};
        UnlockFileEx(m_file, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(m_file);
    }

    // Rewinds first, because Append and Truncate leave the file pointer elsewhere. Reads 64 KiB at
    // a time until ReadFile reports 0 bytes at the end of the file. On a read error, text keeps
    // whatever was read before it.
    RecordsError ReadAll(std::string& text) override {
        text.clear();
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(m_file, zero, nullptr, FILE_BEGIN)) return Reason("read", m_path);
        char buffer[65536];
        for (;;) {
            DWORD n = 0;
            if (!ReadFile(m_file, buffer, sizeof buffer, &n, nullptr)) return Reason("read", m_path);
            if (n == 0) return {};
            text.append(buffer, n);
        }
    }

    // Puts the text on a line of its own: if the file's last byte is not a newline, one is written
    // first. An empty file gets no newline. Since last starts as '\n', a read of 0 bytes also adds
    // none.
    RecordsError Append(std::string_view text) override {
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(m_file, &size)) return Reason("append to", m_path);
        if (size.QuadPart > 0) {
            LARGE_INTEGER at{};
            at.QuadPart = size.QuadPart - 1;
            char last = '\n';
            DWORD n = 0;
            if (!SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN) ||
                !ReadFile(m_file, &last, 1, &n, nullptr))
                return Reason("read", m_path);
            if (last != '\n' && !WriteAll("\n")) return Reason("append to", m_path);
        }
        if (!WriteAll(text)) return Reason("append to", m_path);
        if (!FlushFileBuffers(m_file)) return Reason("flush", m_path);
        return {};
    }

    // Empties the file by moving its end to offset 0, then flushes so the empty file is on disk
    // before the call returns.
    RecordsError Truncate() override {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(m_file, zero, nullptr, FILE_BEGIN) || !SetEndOfFile(m_file))
            return Reason("empty", m_path);
        if (!FlushFileBuffers(m_file)) return Reason("flush", m_path);
        return {};
    }

  private:
    // Seeks to the end before writing, because Append's one-byte read leaves the pointer just
    // before the end. Partial writes loop until every byte is out. A write of 0 bytes counts as
    // failure, since the loop could not progress.
    bool WriteAll(std::string_view bytes) {
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(m_file, zero, nullptr, FILE_END)) return false;
        while (!bytes.empty()) {
            DWORD written = 0;
            if (!WriteFile(m_file, bytes.data(), DWORD(bytes.size()), &written, nullptr) || written == 0)
                return false;
            bytes.remove_prefix(written);
        }
        return true;
    }

    HANDLE m_file;
    std::string m_path;
};

}  // namespace

std::unique_ptr<LockedFile> OpenLockedFile(const std::string& path, bool create, RecordsError& error) {
    error = {};
    // Paths are in the process code page, as every other file of the program.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // When create is false, a missing file or folder returns null with an empty error, so the
    // caller can tell an absent file from one that failed to open.
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (create || (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND))
            error = Reason("open", path);
        return nullptr;
    }
    // Pipes, consoles and character devices are refused, because the size, seek and lock calls
    // used later need a disk file.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        error = {RecordsFault::FileRefused, path + " is not a regular file"};
        return nullptr;
    }
    OVERLAPPED whole{};
    // The MAXDWORD, MAXDWORD range covers offsets past the current end too, so bytes appended
    // later fall under the same lock.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        error = Reason("lock", path);
        CloseHandle(file);
        return nullptr;
    }
    return std::make_unique<Win32LockedFile>(file, path);
}

}  // namespace tav
