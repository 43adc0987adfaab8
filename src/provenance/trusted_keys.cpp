/*
 * Builds the trusted key set: each folder's *.pub files are listed, capped and sorted by name,
 * then read and parsed, and after them each file named one by one. Each key keeps the path of the
 * file it came from. A key file that cannot be read or parsed, or a folder with too many key
 * files, adds one sentence to problems, and loading goes on with the remaining files.
 */
#include "provenance/trusted_keys.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/file_bytes.h"
#include "app/shown_text.h"
#include "app/utf8_path.h"

namespace tav {

namespace {

void AddKeyFile(const std::string& path, TrustedKeys& out) {
    FileBytes bytes;
    if (!ReadRegularFile(path, kMaxKeyFileBytes + 1, bytes)) {
        out.problems.push_back("The trusted key " + ShownBounded(path) +
                               " is ignored: it cannot be read (no such file, or not a readable file).");
        return;
    }
    const Parsed<MinisignKey> key = ParseMinisignKey(std::string_view(bytes.data.get(), bytes.size));
    if (!key.value) {
        out.problems.push_back("The trusted key " + ShownBounded(path) + " is ignored: " + key.error + ".");
        return;
    }
    out.keys.push_back({*key.value, path});
}

// The folder's *.pub files in name order; none when it is not a folder.
std::vector<std::string> KeyFilesIn(const std::string& folder, std::vector<std::string>& problems) {
    std::vector<std::string> files;
    std::error_code ec;
    const std::filesystem::path dir = PathFromUtf8(folder);
    // A missing folder, or a path that is not a folder, gives no files and adds no problem.
    if (!std::filesystem::is_directory(dir, ec)) return files;
    // An iteration error ends the listing without a problem, keeping the files found so far.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path& p = it->path();
        if (p.extension() != ".pub") continue;
        // The cap is checked before adding, in the directory's own order and before the sort. With
        // 256 files listed, a 257th .pub adds the problem and stops the listing.
        if (files.size() == kMaxKeysPerFolder) {
            problems.push_back("The trusted-keys folder " + ShownBounded(folder) + " holds more than " +
                               std::to_string(kMaxKeysPerFolder) + " key files; the others are ignored.");
            break;
        }
        files.push_back(Utf8FromPath(p));
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

TrustedKeys LoadTrustedKeys(const std::vector<std::string>& folders, const std::vector<std::string>& files) {
    TrustedKeys out;
    for (const std::string& folder : folders)
        for (const std::string& file : KeyFilesIn(folder, out.problems)) AddKeyFile(file, out);
    // Named files come after every folder's keys. Nothing here drops a file that is both in a
    // folder and named.
    for (const std::string& file : files) AddKeyFile(file, out);
    return out;
}

}  // namespace tav
