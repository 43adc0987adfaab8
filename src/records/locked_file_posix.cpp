/*
 * Implements LockedFile on POSIX. OpenLockedFile takes a descriptor under an exclusive flock,
 * which is held until the object is destroyed; then the lock is released and the descriptor
 * closed. ReadAll rewinds and reads to end of file. Append checks the last byte, adds an LF when
 * needed, writes and fsyncs, and Truncate empties the file and fsyncs. Failures become FileAccess
 * errors naming the operation, the path and errno's text.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "records/locked_file.h"

namespace tav {

namespace {

class PosixLockedFile final : public LockedFile {
  public:
    PosixLockedFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~PosixLockedFile() override {
        ::flock(m_fd, LOCK_UN);
        ::close(m_fd);
    }

    RecordsError ReadAll(std::string& text) override {
        text.clear();
        // Every read starts at the beginning, whatever the descriptor's offset was after earlier
        // appends.
        if (::lseek(m_fd, 0, SEEK_SET) < 0) return Reason("read");
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // A read cut short by a signal is retried; any other error ends with the text read so
            // far discarded by the caller's error.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return Reason("read");
            if (n == 0) return {};
            text.append(buffer, std::size_t(n));
        }
    }

    RecordsError Append(std::string_view text) override {
        // The end offset gives the file's size; with O_APPEND each write goes to the end in any
        // case.
        const off_t size = ::lseek(m_fd, 0, SEEK_END);
        if (size < 0) return Reason("append to");
        if (size > 0) {
            char last = '\n';
            // pread takes the last byte at its offset without moving the descriptor's offset.
            if (::pread(m_fd, &last, 1, size - 1) != 1) return Reason("read");
            if (last != '\n' && !WriteAll("\n")) return Reason("append to");
        }
        if (!WriteAll(text)) return Reason("append to");
        if (::fsync(m_fd) != 0) return Reason("flush");
        return {};
    }

    RecordsError Truncate() override {
        if (::ftruncate(m_fd, 0) != 0) return Reason("empty");
        if (::fsync(m_fd) != 0) return Reason("flush");
        return {};
    }

  private:
    // errno must still hold the failed call's code, so this is called right after that call.
    RecordsError Reason(const char* what) const {
        return {RecordsFault::FileAccess,
                "cannot " + std::string(what) + " " + m_path + ": " + std::strerror(errno)};
    }

    bool WriteAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            // A write of zero bytes counts as failure, so the loop cannot spin without progress.
            if (n <= 0) return false;
            bytes.remove_prefix(std::size_t(n));
        }
        return true;
    }

    int m_fd;
    std::string m_path;
};

}  // namespace

std::unique_ptr<LockedFile> OpenLockedFile(const std::string& path, bool create, RecordsError& error) {
    error = {};
    const int fd = ::open(
        path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
        // A missing file with create unset gives null and leaves error empty.
        if (errno != ENOENT || create)
            error = {RecordsFault::FileAccess, "cannot open " + path + ": " + std::strerror(errno)};
        return nullptr;
    }
    struct stat st {};
    // FIFOs, devices and any other non-regular file are closed and refused as FileRefused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = {RecordsFault::FileRefused, path + " is not a regular file"};
        return nullptr;
    }
    int locked;
    // The exclusive lock blocks until any other holder, thread or process, lets go, and is retried
    // when a signal interrupts the wait.
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        error = {RecordsFault::FileAccess, "cannot lock " + path + ": " + std::strerror(errno)};
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<PosixLockedFile>(fd, path);
}

}  // namespace tav
