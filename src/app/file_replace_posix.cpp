/*
 * Replaces a file on POSIX by writing a uniquely named hidden temporary file beside the target,
 * setting its mode, flushing it, renaming it over the target, and then syncing the folder. A
 * symbolic link target is resolved first, so the link stays and its destination is replaced. On
 * any failure up to and including the rename, the temporary file is unlinked.
 */
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "app/file_replace.h"

namespace tav {

namespace {

// Shared by all calls in the process, so two concurrent replacements of one file get different
// temporary names.
std::atomic<unsigned> g_tempCounter{0};

bool WriteAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A link is followed, so that the file it points at is the one replaced.
std::string ResolveLink(const std::string& target) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(target.c_str(), resolved)) return resolved;
    }
    return target;
}

}  // namespace

bool WriteFileAtomically(const std::string& targetPath, std::string_view contents, FileAccess access) {
    const std::string target = ResolveLink(targetPath);
    const std::string folder = FolderOf(target);

    // OwnerOnly opens with 0600 and ReadableByAll with 0644; Shared opens with 0666 less the
    // umask, or with the existing regular file's own mode.
    mode_t mode = access == FileAccess::OwnerOnly ? 0600 : 0666;  // the umask applies to 0666
    if (access == FileAccess::ReadableByAll) mode = 0644;
    bool keepMode = false;
    struct stat st {};
    if (access == FileAccess::Shared && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
        keepMode = true;
    }

    std::string temp;
    int fd = -1;
    // Names look like .config.tmp-4242-7; a name already taken (EEXIST) moves on to the next
    // counter for up to 16 tries, while any other open error ends at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        auto slash = target.rfind('/');
        std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        temp = folder + "/." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
               std::to_string(g_tempCounter.fetch_add(1));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;

    bool ok = WriteAll(fd, contents);
    if (ok && keepMode) (void)::fchmod(fd, mode);  // the umask may have narrowed the old file's mode
    if (ok && access == FileAccess::OwnerOnly) ok = ::fchmod(fd, 0600) == 0;
    if (ok && access == FileAccess::ReadableByAll) ok = ::fchmod(fd, 0644) == 0;  // whatever the umask
    if (ok) ok = ::fsync(fd) == 0;
    // A failed close can mean unwritten data, so it also counts as failure.
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder's entry.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// Needs write and search permission on the folder; access() checks them for the real user ID.
bool IsFolderWritable(const std::string& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

}  // namespace tav
