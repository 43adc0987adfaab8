#include "access/access_code_store.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/file_replace.h"
#include "app/path_join.h"
#include "app/utf8_path.h"
#include "settings/settings.h"

#ifdef TAV_HAVE_SODIUM
#include <sodium.h>
#elif defined(_WIN32)
#include "access/password_hash.h"
#endif

namespace tav {

namespace {

#ifdef TAV_HAVE_SODIUM
bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}
#endif

// The longest hash text accepted from the file.
constexpr size_t kMaxHashText = 512;

// A salted hash of `code` as self-describing text: Argon2id from libsodium,
// or on Windows the system's PBKDF2-SHA256. False when none can be made.
bool MakeHash(std::string_view code, AccessCodeStore::HashCost cost, std::string& hashText) {
#ifdef TAV_HAVE_SODIUM
    if (!SodiumReady()) return false;
    char hash[crypto_pwhash_STRBYTES];
    const bool minimum = cost == AccessCodeStore::HashCost::Minimum;
    const unsigned long long opsLimit =
        minimum ? crypto_pwhash_argon2id_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const size_t memLimit =
        minimum ? crypto_pwhash_argon2id_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    if (crypto_pwhash_str_alg(hash, code.data(), code.size(), opsLimit, memLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return false;
    }
    hashText = hash;
    return true;
#elif defined(_WIN32)
    return HashPassword(code, cost == AccessCodeStore::HashCost::Minimum, hashText);
#else
    (void)code;
    (void)cost;
    (void)hashText;
    return false;
#endif
}

bool CheckHash(const std::string& hashText, std::string_view typed) {
#ifdef TAV_HAVE_SODIUM
    if (!SodiumReady()) return false;
    return crypto_pwhash_str_verify(hashText.c_str(), typed.data(), typed.size()) == 0;
#elif defined(_WIN32)
    return VerifyPassword(hashText, typed);
#else
    (void)hashText;
    (void)typed;
    return false;
#endif
}

}  // namespace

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
    const std::string userFolder = UserConfigFolder();
    if (userFolder.empty()) return FileAccess::ReadableByAll;
    std::error_code ec;
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(PathFromUtf8(path), ec).parent_path();
    if (ec) return FileAccess::OwnerOnly;
    const std::filesystem::path own = std::filesystem::weakly_canonical(PathFromUtf8(userFolder), ec);
    if (ec) return FileAccess::OwnerOnly;
    return folder == own ? FileAccess::OwnerOnly : FileAccess::ReadableByAll;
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
#ifdef TAV_HAVE_SODIUM
    return SodiumReady();
#elif defined(_WIN32)
    return PasswordHashAvailable();
#else
    return false;
#endif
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
    if (!exists) return true;
    if (std::filesystem::is_directory(PathFromUtf8(m_path), ec)) {
        m_loadError = std::make_error_code(std::errc::is_a_directory).message();
        return false;
    }
    errno = 0;
    std::ifstream in(PathFromUtf8(m_path), std::ios::binary);
    if (!in) {
        const int error = errno != 0 ? errno : EACCES;
        m_loadError = std::generic_category().message(error);
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string hash = line.substr(eq + 1);
        if ((key != AccessCodeKey(Manufacturing) && key != AccessCodeKey(Dump)) || hash.empty() ||
            hash.size() > kMaxHashText) {
            continue;
        }
        m_hashes.emplace(std::move(key), std::move(hash));  // the first line of a key counts
    }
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
    return CheckHash(it->second, typed);
}

bool AccessCodeStore::Set(RunMode mode, std::string_view code, HashCost cost) {
    const std::string key = AccessCodeKey(mode);
    if (key.empty() || code.empty()) return false;
    std::string hash;
    if (!MakeHash(code, cost, hash)) return false;
    std::map<std::string, std::string> hashes = m_hashes;
    hashes[key] = std::move(hash);
    std::string text;
    for (RunMode m : {Manufacturing, Dump}) {
        auto it = hashes.find(AccessCodeKey(m));
        if (it != hashes.end()) text += it->first + "=" + it->second + "\n";
    }
    if (!WriteFileAtomically(m_path, text, AccessCodeFileAccess(m_path))) return false;
    m_hashes = std::move(hashes);
    return true;
}

}  // namespace tav
