#pragma once
// UTF-8 texts (how the program carries paths and values) to and from the
// UTF-16 of the wide Windows calls. For the platform files only.
#include <string>

namespace tav {

// False, with `wide` untouched, when `utf8` is not valid UTF-8.
bool Utf16FromUtf8(const std::string& utf8, std::wstring& wide);
// Invalid UTF-8 becomes U+FFFD: for paths that are opened, where such a
// name exists nowhere and the open fails as for any missing file.
std::wstring Utf16Path(const std::string& utf8);
// False, with `utf8` untouched, for UTF-16 that has no UTF-8 form (an
// unpaired surrogate, which NTFS names may hold).
bool Utf8FromUtf16(const std::wstring& wide, std::string& utf8);

}  // namespace tav
