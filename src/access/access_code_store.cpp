/*
 * Locates, reads and rewrites the file of access-code hashes for the guarded modes.
 * AccessCodeFilePath picks the file, Load fills a key-to-hash map from its key=hash lines, and
 * HasCode and Verify answer from that map alone, so a store knows no codes until Load has run
 * (ForInstallation does both). Set hashes a new code and writes the whole file anew from a copy of
 * the map, with AccessCodeFileAccess choosing its permissions. Only after that write succeeds does
 * it replace the map, so memory and file still agree when the write fails.
 */
#include "access/access_code_store.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "access/password_hash.h"
#include "app/file_replace.h"
#include "app/path_join.h"
#include "app/utf8_path.h"
#include "settings/settings.h"

namespace tav {

namespace {

// The longest hash text accepted from the file.
constexpr size_t kMaxHashText = 512;

}  // namespace

// Errors from exists are left in ec and count as not found, so a place that cannot be checked
// falls through to the next; the settings folder's path is returned even when no file is there.
std::string AccessCodeFilePath(const std::string& programDir) {
    std::error_code ec;
    const std::string beside = JoinPath(programDir, kAccessCodeFileName);
    if (std::filesystem::exists(PathFromUtf8(beside), ec)) return beside;
    const std::string systemFolder = SystemConfigFolder();
    if (!systemFolder.empty()) {
        const std::string shared = JoinPath(systemFolder, kAccessCodeFileName);
        if (std::filesystem::exists(PathFromUtf8(shared), ec)) return shared;
    }
    return JoinPath(SettingsDir(programDir), kAccessCodeFileName);
}

FileAccess AccessCodeFileAccess(const std::string& path) {
    std::error_code ec;
    // The file's folder is compared after weakly_canonical, so the same folder reached by another
    // spelling or a symlink still matches; a path that cannot be resolved gets the strictest
    // access.
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(PathFromUtf8(path), ec).parent_path();
    if (ec) return FileAccess::OwnerOnly;
    const auto sameFolder = [&folder](const std::string& other) {
        if (other.empty()) return false;
        std::error_code otherError;
        const std::filesystem::path canonical =
            std::filesystem::weakly_canonical(PathFromUtf8(other), otherError);
        return !otherError && canonical == folder;
    };
    if (sameFolder(UserConfigFolder())) return FileAccess::OwnerOnly;
    // The installation's shared file is there for every user to check.
    if (sameFolder(SystemConfigFolder())) return FileAccess::ReadableByAll;
    // A file already there (an installation's, beside the program) keeps the
    // permissions it was given; a new one elsewhere (beside a program folder
    // its user may write, a --file of their own) is its maker's alone.
    if (std::filesystem::exists(PathFromUtf8(path), ec)) return FileAccess::Shared;
    return FileAccess::OwnerOnly;
}

const char* AccessCodeKey(RunMode mode) {
    switch (mode) {
        case Manufacturing:
            return "manufacturing";
        case Dump:
            return "dump";
        default:
            return "";
    }
}

bool AccessCodeStore::HashingAvailable() {
    return PasswordHashAvailable();
}

AccessCodeStore AccessCodeStore::ForInstallation(const std::string& programDir) {
    AccessCodeStore store(AccessCodeFilePath(programDir));
    store.Load();
    return store;
}

bool AccessCodeStore::Load() {
    m_hashes.clear();
    m_loadError.clear();
    std::error_code ec;
    const bool exists = std::filesystem::exists(PathFromUtf8(m_path), ec);
    if (ec) {
        m_loadError = ec.message();
        return false;
    }
    // No file means no codes, which is not an error: HasCode and Verify then refuse every mode.
    if (!exists) return true;
    if (std::filesystem::is_directory(PathFromUtf8(m_path), ec)) {
        m_loadError = std::make_error_code(std::errc::is_a_directory).message();
        return false;
    }
    errno = 0;
    std::ifstream in(PathFromUtf8(m_path), std::ios::binary);
    if (!in) {
        // A stream that fails without setting errno is reported as a permission error.
        const int error = errno != 0 ? errno : EACCES;
        m_loadError = std::generic_category().message(error);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // Drops the carriage return of lines written with CRLF ends, which would otherwise become
        // part of the hash.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string hash = line.substr(eq + 1);
        // Lines without '=', unknown keys, empty hashes and hashes over 512 characters are skipped
        // rather than failing the load.
        if ((key != AccessCodeKey(Manufacturing) && key != AccessCodeKey(Dump)) || hash.empty() ||
            hash.size() > kMaxHashText) {
            continue;
        }
        m_hashes.emplace(std::move(key), std::move(hash));  // the first line of a key counts
    }
    // A read error part-way leaves no half-read codes behind: the map is emptied, so every code is
    // refused.
    if (in.bad()) {
        m_hashes.clear();
        m_loadError = std::make_error_code(std::errc::io_error).message();
        return false;
    }
    return true;
}

bool AccessCodeStore::HasCode(RunMode mode) const {
    return m_hashes.count(AccessCodeKey(mode)) != 0;
}

bool AccessCodeStore::Verify(RunMode mode, std::string_view typed) const {
    auto it = m_hashes.find(AccessCodeKey(mode));
    if (it == m_hashes.end() || typed.empty()) return false;
    return VerifyPassword(it->second, typed);
}

bool AccessCodeStore::Set(RunMode mode, std::string_view code, HashCost cost) {
    const std::string key = AccessCodeKey(mode);
    if (key.empty() || code.empty()) return false;
    std::string hash;
    if (!HashPassword(code, cost == HashCost::Minimum, hash)) return false;
    std::map<std::string, std::string> hashes = m_hashes;
    hashes[key] = std::move(hash);
    std::string text;
    // The file is rebuilt in a fixed order, manufacturing before dump, one line per stored key;
    // Load admits no other keys into the map, so none are written.
    for (RunMode m : {Manufacturing, Dump}) {
        auto it = hashes.find(AccessCodeKey(m));
        if (it != hashes.end()) text += it->first + "=" + it->second + "\n";
    }
    if (!WriteFileAtomically(m_path, text, AccessCodeFileAccess(m_path))) return false;
    m_hashes = std::move(hashes);
    return true;
}

}  // namespace tav
