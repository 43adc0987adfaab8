#pragma once
// The two primitives a minisign signature needs, from a cryptography library
// (libsodium): Ed25519 verification and BLAKE2b-512. A build without the
// library has the implementation that verifies nothing and says so.
#include <array>
#include <cstdint>
#include <string_view>

#include "provenance/minisign.h"

namespace tav {

using Blake2b512 = std::array<std::uint8_t, 64>;

// False in a build that cannot verify signatures at all.
bool SignatureCryptoAvailable();

// Whether signature is key's Ed25519 signature of message.
bool VerifyEd25519(const Ed25519Signature& signature, std::string_view message, const Ed25519Key& key);

// BLAKE2b with a 64-byte digest and no key, as minisign prehashes a file.
Blake2b512 HashBlake2b512(std::string_view bytes);

}  // namespace tav
