/*
 * Tests the other-read bit; stat follows links, and any stat failure gives false.
 */
#include <sys/stat.h>

#include "app/file_readers.h"

namespace tav {

bool ReadableByEveryone(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IROTH) != 0;
}

}  // namespace tav
