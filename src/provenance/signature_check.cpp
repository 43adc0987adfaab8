/*
 * Turns the signature file beside the firmware into a SignatureCheck, and names statuses and
 * policies for display and settings. CheckSignature tells a missing file (Unsigned) apart from one
 * that cannot be read or parsed (Invalid). It then tries each loaded key that carries the
 * signature's key ID, and the first key for which both the Ed25519 signature and the global
 * signature verify ends the search. Failed builds every other outcome, with the key ID once it is
 * known.
 */
#include "provenance/signature_check.h"

#include <filesystem>
#include <system_error>

#include "app/ascii_text.h"
#include "app/file_bytes.h"
#include "app/shown_text.h"
#include "app/utf8_path.h"
#include "provenance/signature_crypto.h"

namespace tav {

namespace {

SignatureCheck Failed(SignatureStatus status, std::string keyId, std::string reason) {
    SignatureCheck c;
    c.status = status;
    c.keyId = std::move(keyId);
    c.reason = std::move(reason);
    return c;
}

std::string FileName(const std::string& path) {
    // Only the last path component is shown, after passing through ShownBounded.
    return ShownBounded(Utf8FromPath(PathFromUtf8(path).filename()));
}

}  // namespace

const char* SignatureStatusName(SignatureStatus status) {
    // Unsigned, and any value the switch does not list, print as "unsigned".
    switch (status) {
        case SignatureStatus::Trusted:
            return "trusted";
        case SignatureStatus::Untrusted:
            return "untrusted";
        case SignatureStatus::Invalid:
            return "invalid";
        case SignatureStatus::Unsigned:
            break;
    }
    return "unsigned";
}

std::string SignaturePathOf(const std::string& file) {
    return file + ".minisig";
}

SignatureCheck CheckSignature(std::string_view bytes, const std::string& signaturePath,
                              const TrustedKeys& keys) {
    std::error_code ec;
    const auto type = std::filesystem::status(PathFromUtf8(signaturePath), ec).type();
    // Only a missing file counts as unsigned. Any other status goes on to the read and, if the
    // read fails, ends as Invalid.
    if (type == std::filesystem::file_type::not_found)
        return Failed(SignatureStatus::Unsigned, {},
                      "the file is not signed (there is no " + FileName(signaturePath) + " beside it)");
    FileBytes file;
    if (!ReadRegularFile(signaturePath, kMaxSignatureFileBytes + 1, file))
        return Failed(SignatureStatus::Invalid, {},
                      "its signature file " + FileName(signaturePath) + " cannot be read");
    const Parsed<MinisignSignature> parsed =
        ParseMinisignSignature(std::string_view(file.data.get(), file.size));
    if (!parsed.value)
        return Failed(SignatureStatus::Invalid, {},
                      "its signature file " + FileName(signaturePath) + " cannot be used: " + parsed.error);
    const MinisignSignature& s = *parsed.value;
    const std::string keyId = KeyIdText(s.keyId);
    // Without the Ed25519 library the check stops at Untrusted with the key ID, before any key is
    // compared.
    if (!SignatureCryptoAvailable())
        return Failed(SignatureStatus::Untrusted, keyId,
                      "this build of TAV cannot verify signatures (it has no Ed25519 library)");

    bool keyFound = false;
    for (const TrustedKey& trusted : keys.keys) {
        // Several loaded keys may carry the same key ID, so one that fails to verify does not end
        // the search.
        if (trusted.key.keyId != s.keyId) continue;
        keyFound = true;
        if (s.prehashed) {
            // An "ED" signature covers the file's BLAKE2b-512 digest, while a legacy "Ed" one
            // covers the bytes themselves.
            const Blake2b512 digest = HashBlake2b512(bytes);
            if (!VerifyEd25519(s.signature,
                               std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()),
                               trusted.key.key))
                continue;
        } else if (!VerifyEd25519(s.signature, bytes, trusted.key.key)) {
            continue;
        }
        // The trusted comment is signed with the signature in front of it.
        std::string global(reinterpret_cast<const char*>(s.signature.data()), s.signature.size());
        global += s.trustedComment;
        // The file signature already matched, so a failing global signature means the comment
        // changed, not the file. That verdict is final, and no further key is tried.
        if (!VerifyEd25519(s.globalSignature, global, trusted.key.key))
            return Failed(SignatureStatus::Invalid, keyId,
                          "the trusted comment of its signature was altered after signing");
        SignatureCheck c;
        c.status = SignatureStatus::Trusted;
        c.keyId = keyId;
        c.keyFile = trusted.file;
        c.comment = s.trustedComment;
        return c;
    }
    // When no key has the ID, the result is Untrusted. When keys with the ID all failed to verify,
    // the result is Invalid.
    if (!keyFound)
        return Failed(SignatureStatus::Untrusted, keyId,
                      "it is signed by key " + keyId + ", which is not a trusted key");
    return Failed(SignatureStatus::Invalid, keyId,
                  "its signature does not match the file (the file was altered, or the signature is another "
                  "file's)");
}

std::string SignatureStateText(const SignatureCheck& check) {
    switch (check.status) {
        case SignatureStatus::Trusted:
            return "Signed by key " + check.keyId + " (" + FileName(check.keyFile) + ")";
        case SignatureStatus::Untrusted:
            return check.keyId.empty() ? "Signature not verified"
                                       : "Signed by key " + check.keyId + ", not trusted";
        case SignatureStatus::Invalid:
            // Invalid without a key ID comes from an unreadable or unparseable signature file.
            // With a key ID, it comes from a signature or trusted comment that did not verify.
            return check.keyId.empty() ? "Signature file unusable" : "Signature does not match: altered";
        case SignatureStatus::Unsigned:
            break;
    }
    return "Not signed";
}

std::optional<SignaturePolicy> ParseSignaturePolicy(std::string_view text) {
    std::string lower;
    // Matching ignores case through AsciiLower but is otherwise exact: no spaces are trimmed.
    for (const char c : text) lower += AsciiLower(c);
    if (lower == "require") return SignaturePolicy::Require;
    if (lower == "warn") return SignaturePolicy::Warn;
    if (lower == "off") return SignaturePolicy::Off;
    return std::nullopt;
}

const char* SignaturePolicyName(SignaturePolicy policy) {
    // Warn, and any value outside the enumeration, print as "warn".
    switch (policy) {
        case SignaturePolicy::Require:
            return "require";
        case SignaturePolicy::Off:
            return "off";
        case SignaturePolicy::Warn:
            break;
    }
    return "warn";
}

}  // namespace tav
