// Access-code hashes from libsodium: Argon2id in its own self-describing text
// ($argon2id$v=19$m=...,t=...,p=...$<salt>$<hash>), which carries the cost it
// was made with.
#include <sodium.h>

#include "access/password_hash.h"

namespace tav {

namespace {

bool SodiumReady() {
    // The function-local static runs sodium_init once; it returns 0 or 1 (already initialised) on
    // success and -1 on failure, so only a failure makes hashing unavailable.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

bool PasswordHashAvailable() {
    return SodiumReady();
}

bool HashPassword(std::string_view code, bool minimumCost, std::string& hashText) {
    if (!SodiumReady()) return false;
    // crypto_pwhash_STRBYTES holds the longest text libsodium writes, its terminator included.
    char hash[crypto_pwhash_STRBYTES];
    const unsigned long long opsLimit =
        minimumCost ? crypto_pwhash_argon2id_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
    const size_t memLimit =
        minimumCost ? crypto_pwhash_argon2id_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
    if (crypto_pwhash_str_alg(hash, code.data(), code.size(), opsLimit, memLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0) {
        return false;
    }
    hashText = hash;
    return true;
}

bool VerifyPassword(const std::string& hashText, std::string_view typed) {
    if (!SodiumReady()) return false;
    // The stored text carries its own algorithm and limits, so a hash made with minimumCost
    // verifies here without being told.
    return crypto_pwhash_str_verify(hashText.c_str(), typed.data(), typed.size()) == 0;
}

}  // namespace tav
