// The version information of a program file: its VERSIONINFO resource's
// fixed file-version block.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

#include "app/version_text.h"

namespace tav {

// Asks for the block's size first, fills a buffer of that size, then queries the root block "\\"
// for the fixed file information. Any failing step or a block shorter than VS_FIXEDFILEINFO
// returns false and leaves version untouched. For example, dwFileVersionMS 0x00020005 gives major
// 2 and minor 5.
bool ReadFileVersion(const std::string& path, FileVersion& version) {
    // The handle argument is filled in by the call but not used.
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    if (size == 0) return false;
    std::vector<BYTE> info(size);
    if (!GetFileVersionInfoA(path.c_str(), 0, size, info.data())) return false;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (!VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
        fixed == nullptr || fixedSize < sizeof(VS_FIXEDFILEINFO)) {
        return false;
    }
    version.major = HIWORD(fixed->dwFileVersionMS);
    version.minor = LOWORD(fixed->dwFileVersionMS);
    version.third = HIWORD(fixed->dwFileVersionLS);
    version.fourth = LOWORD(fixed->dwFileVersionLS);
    return true;
}

}  // namespace tav
