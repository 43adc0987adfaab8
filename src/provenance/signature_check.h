#pragma once
// Whether a firmware file's bytes are signed by a trusted key: its detached
// minisign signature (FILE.minisig beside it) is read, matched to a trusted
// key by its key ID and verified over the bytes, and its trusted comment
// verified too. The policy then says whether a write goes on.
#include <optional>
#include <string>
#include <string_view>

#include "provenance/trusted_keys.h"

namespace tav {

enum class SignatureStatus {
    Unsigned,   // no signature file
    Trusted,    // verified with a trusted key
    Untrusted,  // signed by a key that is not trusted (or this build cannot verify)
    Invalid,    // the signature file is unusable, or does not match the file or its comment
};

struct SignatureCheck {
    SignatureStatus status = SignatureStatus::Unsigned;
    std::string keyId;    // as minisign prints it; empty without a readable signature
    std::string keyFile;  // the trusted key's file, when trusted
    std::string comment;  // the trusted comment, when trusted (verified)
    std::string reason;   // why it is not trusted, a sentence's clause; empty when trusted
};

// "trusted", "untrusted", "invalid", "unsigned".
const char* SignatureStatusName(SignatureStatus status);

// The detached signature's path: FILE.minisig.
std::string SignaturePathOf(const std::string& file);

// Checks bytes (the file as loaded) against the signature file at signaturePath.
SignatureCheck CheckSignature(std::string_view bytes, const std::string& signaturePath,
                              const TrustedKeys& keys);

// What the status bar says: signed by which key, not signed, or altered.
std::string SignatureStateText(const SignatureCheck& check);

enum class SignaturePolicy { Off, Warn, Require };

// "require", "warn", "off" in any letter case; nothing for another text.
std::optional<SignaturePolicy> ParseSignaturePolicy(std::string_view text);
const char* SignaturePolicyName(SignaturePolicy policy);

}  // namespace tav
