// Reading a regular file whole on POSIX systems. The file is opened without
// blocking, so a FIFO or a device is refused by its type instead of waiting
// for a writer or a carrier.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "image/file_bytes.h"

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

    // Room for the size the file has now and one byte more, to see its end
    // in the same pass; a file that grows meanwhile is read as it grows.
    std::size_t capacity = static_cast<std::size_t>(info.st_size) + 1;
    if (capacity > limit) capacity = limit;
    std::unique_ptr<char[]> data(new (std::nothrow) char[capacity > 0 ? capacity : 1]);
    if (!data) return false;
    std::size_t size = 0;
    for (;;) {
        if (size == capacity) {
            if (capacity >= limit) break;
            const std::size_t larger = capacity > limit - capacity ? limit : capacity * 2;
            std::unique_ptr<char[]> grown(new (std::nothrow) char[larger]);
            if (!grown) return false;
            std::memcpy(grown.get(), data.get(), size);
            data = std::move(grown);
            capacity = larger;
        }
        const ssize_t n = ::read(fd.get(), data.get() + size, capacity - size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            out.data = std::move(data);
            out.size = size;
            out.complete = true;
            return true;
        }
        size += static_cast<std::size_t>(n);
    }
    // The limit was reached: complete only when nothing follows.
    char probe;
    ssize_t n;
    do {
        n = ::read(fd.get(), &probe, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;
    out.data = std::move(data);
    out.size = size;
    out.complete = n == 0;
    return true;
}

}  // namespace tav
