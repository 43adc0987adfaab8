// Reading a regular file whole on POSIX systems. The file is opened without
// blocking, so a FIFO or a device is refused by its type instead of waiting
// for a writer or a carrier.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/file_bytes.h"

namespace tav {

namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

}  // namespace

bool ReadRegularFile(const std::string& path, std::size_t limit, FileBytes& out) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;

    const int descriptor = fd.get();
    return ReadStream(
        static_cast<std::size_t>(info.st_size), limit,
        [descriptor](char* buffer, std::size_t size) -> long long {
            for (;;) {
                const ssize_t n = ::read(descriptor, buffer, size);
                if (n >= 0 || errno != EINTR) return n;
            }
        },
        out);
}

}  // namespace tav
