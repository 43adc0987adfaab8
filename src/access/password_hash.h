#pragma once
// Salted, slow password hashes for the access codes, as self-describing text
// (the algorithm, its cost and the salt travel with the hash). One
// implementation per build, chosen by CMake: password_hash_win32.cpp
// (PBKDF2-HMAC-SHA256 from the system's cryptography library),
// password_hash_sodium.cpp (Argon2id from libsodium), password_hash_none.cpp
// (a build without either: nothing can be hashed or checked).
#include <string>
#include <string_view>

namespace tav {

// Whether this build can make and check hashes.
bool PasswordHashAvailable();

// Hashes `code` with a fresh random salt. `minimumCost` keeps tests fast; a
// stored hash carries its own cost, so checking follows it. False when no
// hash can be made.
bool HashPassword(std::string_view code, bool minimumCost, std::string& hashText);

// True only when `hashText` is a hash this build understands and `typed` is
// its code. The comparison takes the same time wherever the bytes differ.
bool VerifyPassword(const std::string& hashText, std::string_view typed);

}  // namespace tav
