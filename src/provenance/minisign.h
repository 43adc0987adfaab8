#pragma once
// The minisign file formats, parsed: a public key file (an untrusted comment
// line, then "Ed", the key ID and the Ed25519 key in base64) and a detached
// signature file (an untrusted comment line; "Ed" or "ED", the key ID and the
// signature in base64; a trusted comment line; the global signature over the
// signature and the trusted comment in base64). Parsing only: the signatures
// are checked by signature_crypto.h.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tav {

using KeyId = std::array<std::uint8_t, 8>;
using Ed25519Key = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// Largest key file and signature file read; minisign's own are a few hundred bytes.
inline constexpr std::size_t kMaxKeyFileBytes = 4096;
inline constexpr std::size_t kMaxSignatureFileBytes = 16384;

struct MinisignKey {
    KeyId keyId{};
    Ed25519Key key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": over the file's BLAKE2b-512; "Ed" (legacy): over the file itself
    KeyId keyId{};
    Ed25519Signature signature{};
    std::string trustedComment;  // the text after "trusted comment: "
    Ed25519Signature globalSignature{};
};

// A parse's result: the value, or why the text is not one.
template <typename T>
struct Parsed {
    std::optional<T> value;
    std::string error;
};

Parsed<MinisignKey> ParseMinisignKey(std::string_view text);
Parsed<MinisignSignature> ParseMinisignSignature(std::string_view text);

// The key ID as minisign prints it: the little-endian number in upper-case
// hex digits, without leading zeros.
std::string KeyIdText(const KeyId& id);

// Standard base64 with its padding; nothing for any other character or length.
std::optional<std::string> DecodeBase64(std::string_view text);

}  // namespace tav
