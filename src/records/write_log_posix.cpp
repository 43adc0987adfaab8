#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "records/write_log.h"

namespace tav {

namespace {

RecordsError Reason(const std::string& path, const char* what) {
    // O_NOFOLLOW meets a link: a path that must not be used, not one that failed.
    return {errno == ELOOP ? RecordsFault::FileRefused : RecordsFault::FileAccess,
            "cannot " + std::string(what) + " the write log " + path + ": " + std::strerror(errno)};
}

RecordsError NotRegular(const std::string& path) {
    return {RecordsFault::FileRefused, "the write log " + path + " is not a regular file"};
}

bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

}  // namespace

RecordsError AppendLocked(const std::string& path, std::string_view firstLine, std::string_view text) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return NotRegular(path);
    // Without blocking: a FIFO put in its place must not stall the write.
    const int fd = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) return Reason(path, "open");
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return NotRegular(path);
    }
    int locked;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
        const RecordsError error = Reason(path, "lock");
        ::close(fd);
        return error;
    }
    RecordsError error;
    // The size under the lock: another process may have written the header.
    if (::fstat(fd, &st) != 0) error = Reason(path, "read the size of");
    if (!error && st.st_size == 0 && !WriteAll(fd, firstLine)) error = Reason(path, "write to");
    if (!error && !WriteAll(fd, text)) error = Reason(path, "write to");
    if (!error && ::fsync(fd) != 0) error = Reason(path, "flush");
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return error;
}

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace tav
