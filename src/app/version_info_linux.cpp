#include <sys/stat.h>

#include "app/version_text.h"

namespace tav {

// Linux programs carry no version resource: a file has version information
// when it is this running program, and then it is the build's version.
bool ReadFileVersion(const std::string& path, FileVersion& version) {
    struct stat file {};
    struct stat self {};
    if (::stat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) return false;
    if (::stat("/proc/self/exe", &self) != 0) return false;
    if (file.st_dev != self.st_dev || file.st_ino != self.st_ino) return false;
    version = BuildVersion();
    return true;
}

}  // namespace tav
