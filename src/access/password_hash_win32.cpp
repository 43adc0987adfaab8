// Access-code hashes on Windows: PBKDF2 with HMAC-SHA256 from the system's
// cryptography library (bcrypt.dll), a 16-byte random salt and a high
// iteration count, stored as
//     $tav-pbkdf2-sha256$v=1$i=<iterations>$<salt>$<hash>
// with salt and hash in unpadded base64. The version field lets a later build
// change the scheme and still read this one.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "access/password_hash.h"

namespace tav {

namespace {

constexpr const char* kPrefix = "$tav-pbkdf2-sha256$v=1$i=";
constexpr unsigned long kIterations = 600000;       // the tool's own hashes
// VerifyPassword rejects a stored count below this or above kMaximumIterations, which bounds the
// work a single check can take.
constexpr unsigned long kMinimumIterations = 1000;  // tests; also the least accepted
constexpr unsigned long kMaximumIterations = 50000000;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

using OpenProvider = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseProvider = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using DeriveKey = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, PUCHAR, ULONG, ULONGLONG, PUCHAR, ULONG,
                                    ULONG);
using GenRandom = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

// bcrypt.dll, loaded from the system folder only, once.
struct Crypto {
    OpenProvider open = nullptr;
    CloseProvider close = nullptr;
    DeriveKey derive = nullptr;
    GenRandom random = nullptr;
    bool ok = false;

    Crypto() {
        // LOAD_LIBRARY_SEARCH_SYSTEM32 limits the search to the system folder, so a bcrypt.dll
        // beside the program or in the working folder is not loaded; ok becomes true only when all
        // four functions are found, and callers check it first.
        HMODULE dll = LoadLibraryExA("bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (dll == nullptr) return;
        open = reinterpret_cast<OpenProvider>(
            reinterpret_cast<void*>(GetProcAddress(dll, "BCryptOpenAlgorithmProvider")));
        close = reinterpret_cast<CloseProvider>(
            reinterpret_cast<void*>(GetProcAddress(dll, "BCryptCloseAlgorithmProvider")));
        derive = reinterpret_cast<DeriveKey>(
            reinterpret_cast<void*>(GetProcAddress(dll, "BCryptDeriveKeyPBKDF2")));
        random = reinterpret_cast<GenRandom>(reinterpret_cast<void*>(GetProcAddress(dll, "BCryptGenRandom")));
        ok = open && close && derive && random;
    }
};

const Crypto& GetCrypto() {
    // Built on first use; the C++ rules for function-local statics make that happen once even with
    // several threads.
    static const Crypto crypto;
    return crypto;
}

bool Derive(std::string_view code, const unsigned char* salt, std::size_t saltSize, unsigned long iterations,
            std::array<unsigned char, kHashBytes>& out) {
    const Crypto& c = GetCrypto();
    if (!c.ok) return false;
    BCRYPT_ALG_HANDLE hmac = nullptr;
    // A fresh HMAC-SHA256 provider is opened for each derivation and closed before returning;
    // negative NTSTATUS values are failures.
    if (c.open(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) < 0) return false;
    const NTSTATUS status =
        c.derive(hmac, reinterpret_cast<PUCHAR>(const_cast<char*>(code.data())),
                 static_cast<ULONG>(code.size()), const_cast<PUCHAR>(salt), static_cast<ULONG>(saltSize),
                 iterations, out.data(), static_cast<ULONG>(out.size()), 0);
    c.close(hmac, 0);
    return status >= 0;
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gathers eight bits per byte and emits a character for every whole six; leftover bits are padded
// with zeros and no '=' is added. A 16-byte salt gives 21 characters plus one for the last 2 bits,
// 22 in all; a 32-byte hash gives 42 plus one for 4 bits, 43.
std::string Base64(const unsigned char* data, std::size_t size) {
    std::string text;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < size; ++i) {
        bits = (bits << 8) | data[i];
        count += 8;
        while (count >= 6) {
            count -= 6;
            text += kBase64[(bits >> count) & 0x3F];
        }
    }
    if (count > 0) text += kBase64[(bits << (6 - count)) & 0x3F];
    return text;
}

// Reverses Base64: six bits per character, one byte out for every eight gathered. The 22 salt
// characters give 132 bits: 16 bytes and 4 leftover bits that must be zero.
bool FromBase64(std::string_view text, std::vector<unsigned char>& out) {
    out.clear();
    std::uint32_t bits = 0;
    int count = 0;
    for (char ch : text) {
        const char* at = std::strchr(kBase64, ch);
        // strchr also finds the table's terminating NUL, so a '\0' character has to be refused
        // explicitly.
        if (ch == '\0' || at == nullptr) return false;
        bits = (bits << 6) | std::uint32_t(at - kBase64);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<unsigned char>((bits >> count) & 0xFF));
        }
    }
    // Only the canonical text: the bits past the last byte are zero.
    return (bits & ((1u << count) - 1)) == 0;
}

}  // namespace

bool PasswordHashAvailable() {
    return GetCrypto().ok;
}

bool HashPassword(std::string_view code, bool minimumCost, std::string& hashText) {
    const Crypto& c = GetCrypto();
    if (!c.ok || code.empty()) return false;
    std::array<unsigned char, kSaltBytes> salt{};
    // A null algorithm handle with BCRYPT_USE_SYSTEM_PREFERRED_RNG draws the salt from the
    // system's default generator.
    if (c.random(nullptr, salt.data(), static_cast<ULONG>(salt.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0)
        return false;
    const unsigned long iterations = minimumCost ? kMinimumIterations : kIterations;
    std::array<unsigned char, kHashBytes> hash{};
    if (!Derive(code, salt.data(), salt.size(), iterations, hash)) return false;
    // The prefix and iteration count come first, then salt and hash, each after a '$'; for
    // example, i=600000 followed by 22 and then 43 characters.
    hashText = std::string(kPrefix) + std::to_string(iterations) + "$" + Base64(salt.data(), salt.size()) +
               "$" + Base64(hash.data(), hash.size());
    // The derived bytes are cleared before the array goes away; hashText keeps only their
    // encoding.
    SecureZeroMemory(hash.data(), hash.size());
    return true;
}

bool VerifyPassword(const std::string& hashText, std::string_view typed) {
    const std::string prefix = kPrefix;
    // An empty typed code never matches, just as HashPassword refuses to hash an empty code.
    if (typed.empty() || hashText.compare(0, prefix.size(), prefix) != 0) return false;
    const std::size_t saltAt = hashText.find('$', prefix.size());
    if (saltAt == std::string::npos) return false;
    const std::size_t hashAt = hashText.find('$', saltAt + 1);
    if (hashAt == std::string::npos) return false;

    const std::string count = hashText.substr(prefix.size(), saltAt - prefix.size());
    // At most nine digits keeps the count below 1,000,000,000, which fits strtoul's unsigned long,
    // before the range check runs.
    if (count.empty() || count.size() > 9 || count.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long iterations = std::strtoul(count.c_str(), nullptr, 10);
    if (iterations < kMinimumIterations || iterations > kMaximumIterations) return false;

    std::vector<unsigned char> salt;
    std::vector<unsigned char> stored;
    // Salt and hash must decode canonically to exactly 16 and 32 bytes; any other length or
    // character ends the check with false.
    if (!FromBase64(std::string_view(hashText).substr(saltAt + 1, hashAt - saltAt - 1), salt) ||
        !FromBase64(std::string_view(hashText).substr(hashAt + 1), stored) || salt.size() != kSaltBytes ||
        stored.size() != kHashBytes) {
        return false;
    }
    std::array<unsigned char, kHashBytes> hash{};
    if (!Derive(typed, salt.data(), salt.size(), iterations, hash)) return false;
    // Every byte is compared, whatever the first difference.
    volatile unsigned char difference = 0;
    // volatile keeps the compiler from ending the loop early at the first differing byte.
    for (std::size_t i = 0; i < kHashBytes; ++i) difference = difference | (hash[i] ^ stored[i]);
    SecureZeroMemory(hash.data(), hash.size());
    return difference == 0;
}

}  // namespace tav
