/*
 * Reads the write check's settings from the profile's Initialize section and gives the status bar
 * its words on a file's signature. WindowGateSettings fills a WindowGate with the policy, trusted
 * key folders, line, pins copy path and pin source, and puts any value it could not take in
 * problem. FileSignatureText checks a file's bytes against the trusted keys drawn from those
 * settings.
 */
#include "window/firmware_check.h"

#include "app/file_bytes.h"
#include "settings/settings.h"

namespace tav {

namespace {

// Largest file the status bar reads for its signature state.
constexpr std::size_t kMaxShownFileBytes = 256u * 1024 * 1024;

}  // namespace

WindowGate WindowGateSettings(const Profile& profile, const std::string& outboxPath) {
    WindowGate gate;
    const std::string policy = profile.ReadString(kSectionInitialize, kKeySignature, "");
    if (!policy.empty()) {
        const std::optional<SignaturePolicy> parsed = ParseSignaturePolicy(policy);
        // An unparsable policy counts as Require and is reported in problem; an empty one keeps
        // the GateSettings default.
        gate.settings.policy = parsed.value_or(SignaturePolicy::Require);
        if (!parsed)
            gate.problem = std::string(kKeySignature) + "=" + policy +
                           " is none of require, warn, off: signatures are required.";
    }
    gate.settings.keyFolders = TrustedKeyFolders();
    const std::string line = profile.ReadString(kSectionInitialize, kKeyLine, "");
    // Without LINE=, no pins copy path or pin source is set; policy and key folders still apply.
    if (line.empty()) return gate;
    if (!IsLineName(line)) {
        // A line that cannot be named is no line to write for: every write is refused.
        gate.blocksWrites = true;
        gate.problem =
            std::string(kKeyLine) + "=" + line +
            " is not a line's name (1 to 64 letters, digits, '-', '_' or '.'): nothing is written.";
        return gate;
    }
    gate.settings.line = line;
    gate.settings.pinsCopyPath = PinsCopyPath(outboxPath, line);
    gate.settings.fetchPins = PinFetchFor(profile.ReadString(kSectionInitialize, kKeyRecords, ""), false);
    return gate;
}

std::string FileSignatureText(const std::string& path, const GateSettings& settings) {
    if (settings.policy == SignaturePolicy::Off || path.empty()) return {};
    FileBytes bytes;
    // A file not read whole within kMaxShownFileBytes (256 MiB) shows no signature state, as with
    // policy Off.
    if (!ReadRegularFile(path, kMaxShownFileBytes, bytes) || !bytes.complete) return {};
    const SignatureCheck check = CheckSignature(std::string_view(bytes.data.get(), bytes.size),
                                                SignaturePathOf(path), GateTrustedKeys(settings));
    return SignatureStateText(check);
}

}  // namespace tav
