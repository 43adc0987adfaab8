#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "app/single_instance.h"

namespace tav {

namespace {

// A private folder of ours under /tmp: created owner-only, and refused when
// it is a link, belongs to someone else or others may write into it.
bool UsablePrivateFolder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 022) == 0;
}

}  // namespace

std::string DefaultInstanceLockPath() {
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return std::string(runtime) + "/tav.lock";
    }
    const std::string folder = "/tmp/tav-" + std::to_string(::getuid());
    if (!UsablePrivateFolder(folder)) return "";
    return folder + "/tav.lock";
}

SingleInstance::SingleInstance() {
    Acquire(DefaultInstanceLockPath());
}

SingleInstance::SingleInstance(const std::string& lockPath) {
    Acquire(lockPath);
}

void SingleInstance::Acquire(const std::string& lockPath) {
    if (lockPath.empty()) return;  // no place for a lock: run as the only copy
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        m_secondCopy = errno == EWOULDBLOCK;
        ::close(fd);
        return;
    }
    m_handle = fd;
}

SingleInstance::~SingleInstance() {
    if (m_handle >= 0) ::close(static_cast<int>(m_handle));  // closing releases the lock
}

}  // namespace tav
