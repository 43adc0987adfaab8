// A build without a cryptography library that has Ed25519 (the Windows
// build: the system's CNG has no Ed25519): nothing verifies, and the check
// says that signatures cannot be verified by this build.
#include "provenance/signature_crypto.h"

namespace tav {

bool SignatureCryptoAvailable() {
    return false;
}

bool VerifyEd25519(const Ed25519Signature&, std::string_view, const Ed25519Key&) {
    return false;
}

Blake2b512 HashBlake2b512(std::string_view) {
    return {};
}

}  // namespace tav
