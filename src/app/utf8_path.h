#pragma once
// Paths travel through the program as UTF-8 text. A std::filesystem::path
// made from a plain std::string reads the bytes in the library's narrow
// encoding, which on Windows is not UTF-8; these two make and read paths as
// UTF-8 on every platform.
#include <filesystem>
#include <string>

namespace tav {

// Whether the platform names files in UTF-16 (Windows): a text that is not
// UTF-8 has no such name. Elsewhere a file name is any string of bytes.
extern const bool kFileNamesAreUtf16;

// The text's bytes that do not form UTF-8 become U+FFFD.
std::string ValidUtf8(const std::string& text);

// Never throws. On Windows a damaged name (a settings file written in
// another code page) gives a path that does not exist; elsewhere the bytes
// are the path, whatever they are.
std::filesystem::path PathFromUtf8(const std::string& text);

// Never throws: a name with no UTF-8 form (possible on Windows) gives an
// empty text.
std::string Utf8FromPath(const std::filesystem::path& path);

}  // namespace tav
