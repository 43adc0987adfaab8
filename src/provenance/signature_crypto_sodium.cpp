// The signature primitives from libsodium.
#include <sodium.h>

#include "provenance/signature_crypto.h"

namespace tav {

namespace {

// The library is set up once, on the first call, through the function-local static, and its result
// is kept, so every later call answers without setting it up again.
bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

bool SignatureCryptoAvailable() {
    return SodiumReady();
}

bool VerifyEd25519(const Ed25519Signature& signature, std::string_view message, const Ed25519Key& key) {
    static_assert(sizeof(Ed25519Signature) == crypto_sign_BYTES);
    static_assert(sizeof(Ed25519Key) == crypto_sign_PUBLICKEYBYTES);
    // A library that failed to set up accepts no signature.
    if (!SodiumReady()) return false;
    return crypto_sign_verify_detached(signature.data(), Bytes(message), message.size(), key.data()) == 0;
}

Blake2b512 HashBlake2b512(std::string_view bytes) {
    Blake2b512 digest{};
    // When the library failed to set up, the digest stays all zeros.
    if (!SodiumReady()) return digest;
    crypto_generichash(digest.data(), digest.size(), Bytes(bytes), bytes.size(), nullptr, 0);
    return digest;
}

}  // namespace tav
