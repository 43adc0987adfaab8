#include <filesystem>

#include "app/log_file.h"
#include "app/utf8_path.h"

namespace tav {

std::FILE* OpenLogForAppend(const std::string& path) {
    // Only a plain file; a link (a reparse point) is not followed.
    std::error_code ec;
    const auto type = std::filesystem::symlink_status(PathFromUtf8(path), ec).type();
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found)
        return nullptr;
    return ::_wfopen(PathFromUtf8(path).c_str(), L"ab");
}

}  // namespace tav
