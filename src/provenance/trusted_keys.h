#pragma once
// The keys a firmware file may be signed by: minisign public key files
// (*.pub) in the trusted-keys folders and those named one by one. A key file
// that cannot be read or parsed is named in a problem and never trusted.
#include <string>
#include <vector>

#include "provenance/minisign.h"

namespace tav {

struct TrustedKey {
    MinisignKey key;
    std::string file;  // the key file it came from
};

struct TrustedKeys {
    std::vector<TrustedKey> keys;
    std::vector<std::string> problems;  // one sentence per key file left out
};

// Most key files read from one folder: a folder is for a few release keys.
inline constexpr std::size_t kMaxKeysPerFolder = 256;

// The keys in the folders' *.pub files (a folder that does not exist has
// none), then in the files named.
TrustedKeys LoadTrustedKeys(const std::vector<std::string>& folders, const std::vector<std::string>& files);

// Platform function (trusted_key_folders_posix.cpp, *_win32.cpp): where this
// machine keeps the trusted keys, the system's folder before the user's.
std::vector<std::string> TrustedKeyFolders();

}  // namespace tav
