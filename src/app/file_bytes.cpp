// The part of reading a file whole that is the same on every platform.
#include "app/file_bytes.h"

#include <cstring>
#include <new>

namespace tav {

bool ReadStream(std::size_t sizeHint, std::size_t limit,
                const std::function<long long(char*, std::size_t)>& read, FileBytes& out) {
    // Room for the size the file has now and one byte more, to see its end
    // in the same pass; a file that grows meanwhile is read as it grows.
    std::size_t capacity = sizeHint < limit ? sizeHint + 1 : limit;
    std::unique_ptr<char[]> data(new (std::nothrow) char[capacity > 0 ? capacity : 1]);
    if (!data) return false;
    std::size_t size = 0;
    while (size < capacity || capacity < limit) {
        if (size == capacity) {
            const std::size_t larger = capacity > limit - capacity ? limit : capacity * 2;
            std::unique_ptr<char[]> grown(new (std::nothrow) char[larger]);
            if (!grown) return false;
            std::memcpy(grown.get(), data.get(), size);
            data = std::move(grown);
            capacity = larger;
        }
        const long long n = read(data.get() + size, capacity - size);
        if (n < 0) return false;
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
    const long long n = read(&probe, 1);
    if (n < 0) return false;
    out.data = std::move(data);
    out.size = size;
    out.complete = n == 0;
    return true;
}

}  // namespace tav
