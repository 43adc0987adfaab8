#pragma once
// Where the kernel's device tree is read: /sys, or the folder in
// TAV_SYSFS_ROOT (a tree of the same shape that radio-sim's emulated adapter
// keeps for tests, demos and benchmarks).
#include <cstdlib>
#include <string>

namespace tav {

inline std::string SysfsRoot() {
    const char* root = std::getenv("TAV_SYSFS_ROOT");
    return root != nullptr && *root != '\0' ? std::string(root) : std::string("/sys");
}

}  // namespace tav
