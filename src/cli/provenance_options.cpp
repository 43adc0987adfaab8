/*
 * Registers the --signature, --trusted-key and --line options on a command, turns their parsed
 * values into GateSettings, runs the firmware gate before a write, and renders the gate's
 * signature check for a write's JSON and log facts. AddProvenanceOptions fills the
 * ProvenanceOptions that GateSettingsOf later reads. CheckBeforeWrite builds those settings
 * itself, so a caller needs only the options, the records connection and the loaded image. Pins
 * are looked up only when a line is given.
 */
#include "cli/provenance_options.h"

#include <iostream>

#include "cli/commands.h"
#include "cli/write_common.h"
#include "records/outbox.h"
#include "settings/settings.h"

namespace tav::cli {

// An unknown policy name is rejected while the command line is parsed.
void AddProvenanceOptions(CLI::App& cmd, ProvenanceOptions& o, bool withLine) {
    cmd.add_option(
           "--signature", o.signature,
           "require: write only a file signed by a trusted key (FILE.minisig); warn: say when it is not "
           "and write it; off: do not check")
        ->check(CLI::IsMember({"require", "warn", "off"}, CLI::ignore_case))
        ->capture_default_str();
    cmd.add_option(
        "--trusted-key", o.trustedKeys,
        "A minisign public key file to trust besides those in the trusted-keys folders (repeatable)");
    // The --line value has to pass CheckLineName.
    if (withLine)
        cmd.add_option(
               "--line", o.line,
               "The production line: write only a release pinned for the file's product on it (the pins "
               "come from the --records database, else from their local copy)")
            ->check(CheckLineName);
}

// CLI11 treats an empty string as a pass; any other text is shown to the user as the reason.
std::string CheckLineName(const std::string& line) {
    return IsLineName(line) ? std::string()
                            : std::string("a line's name is 1 to 64 letters, digits, '-', '_' or '.'");
}

GateSettings GateSettingsOf(const ProvenanceOptions& o, const std::string& records) {
    GateSettings settings;
    // A policy text that does not parse falls back to Warn rather than failing.
    settings.policy = ParseSignaturePolicy(o.signature).value_or(SignaturePolicy::Warn);
    settings.keyFolders = TrustedKeyFolders();
    settings.keyFiles = o.trustedKeys;
    settings.line = o.line;
    // With no line given, the pins copy path and the pin fetcher stay unset.
    if (o.line.empty()) return settings;
    settings.pinsCopyPath = PinsCopyPath(OutboxPath(SettingsDir(ProgramDir())), o.line);
    bool fromCommandLine = false;
    // fromCommandLine tells PinFetchFor whether the value came from --records or from somewhere
    // else.
    const std::string value = RecordsConnectionValue(records, &fromCommandLine);
    settings.fetchPins = PinFetchFor(value, fromCommandLine);
    return settings;
}

int CheckBeforeWrite(const ProvenanceOptions& o, const std::string& records, const std::string& file,
                     const FWFileInfo& image, const ScriptOutputOptions& output, GateResult& result,
                     std::string& refusal) {
    // The third argument says whether a line was given.
    result = CheckFirmware(GateFileOf(image, file, !o.line.empty()), GateSettingsOf(o, records));
    for (const std::string& notice : result.notices) std::cerr << notice << '\n';
    std::cerr.flush();
    // `result` is filled whether or not the write is refused, so the caller can still read its
    // signature check.
    if (!result.refused) return kExitOk;
    refusal = result.refusal;
    SayMessage(output, refusal);
    return kExitFormat;
}

// keyId is null when it is empty. The comment is given only for a Trusted status and is null
// otherwise.
std::string SignatureJson(const std::optional<SignatureCheck>& check) {
    if (!check) return "null";
    JsonObject o;
    o.Add("status", SignatureStatusName(check->status));
    if (check->keyId.empty())
        o.AddRaw("keyId", "null");
    else
        o.Add("keyId", check->keyId);
    if (check->status == SignatureStatus::Trusted)
        o.Add("comment", check->comment);
    else
        o.AddRaw("comment", "null");
    return o.str();
}

// With no check, the facts are left untouched.
void AddSignatureToFacts(const std::optional<SignatureCheck>& check, WriteFacts& facts) {
    if (!check) return;
    facts.signature = SignatureStatusName(check->status);
    facts.keyId = check->keyId;
}

}  // namespace tav::cli
