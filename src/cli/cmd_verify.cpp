// tav-cli verify FILE [--trusted-key K] [--json]
// Whether a firmware file is signed by a trusted key: the key ID as minisign
// prints it, the key file and the trusted comment, or why it is not trusted.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/file_bytes.h"
#include "app/shown_text.h"
#include "cli/commands.h"
#include "cli/json_out.h"
#include "provenance/firmware_gate.h"

namespace tav::cli {

namespace {

// Largest firmware file read: far beyond any image a radio takes.
constexpr std::size_t kMaxFirmwareBytes = 256u * 1024 * 1024;

// Filled by CLI11 while parsing; trustedKeys gets one entry per --trusted-key, in the order given.
struct VerifyOptions {
    std::string file;
    std::vector<std::string> trustedKeys;
    bool json = false;
};

// An empty key ID, key file or reason comes out as JSON null rather than "".
std::string TextOrNull(const std::string& text) {
    return text.empty() ? "null" : JsonString(text);
}

int RunVerify(const VerifyOptions& o) {
    FileBytes bytes;
    // A failed read and a read that did not cover the whole file both end with exit 66, so no
    // signature is checked against part of a file.
    if (!ReadRegularFile(o.file, kMaxFirmwareBytes, bytes) || !bytes.complete) {
        std::cerr << "Cannot open the file " << ShownBounded(o.file)
                  << " (no such file, not a regular file, not readable, or larger than 256 MiB).\n";
        return kExitCannotOpen;
    }
    GateSettings settings;
    // Keys come from the default folders plus each --trusted-key file. Problems met while loading
    // them are reported on standard error but do not stop the check.
    settings.keyFolders = TrustedKeyFolders();
    settings.keyFiles = o.trustedKeys;
    const TrustedKeys keys = GateTrustedKeys(settings);
    for (const std::string& problem : keys.problems) std::cerr << problem << '\n';
    const SignatureCheck c =
        CheckSignature(std::string_view(bytes.data.get(), bytes.size), SignaturePathOf(o.file), keys);
    const bool trusted = c.status == SignatureStatus::Trusted;
    if (o.json) {
        JsonObject j;
        j.Add("file", o.file)
            .Add("status", SignatureStatusName(c.status))
            .AddRaw("keyId", TextOrNull(c.keyId))
            .AddRaw("keyFile", TextOrNull(c.keyFile))
            .AddRaw("comment", trusted ? JsonString(c.comment) : "null")
            .AddRaw("reason", TextOrNull(c.reason));
        std::cout << j.str() << std::endl;
    } else {
        std::cout << "Signature: " << SignatureStatusName(c.status) << '\n';
        if (!c.keyId.empty()) std::cout << "Key ID: " << c.keyId << '\n';
        if (trusted) {
            std::cout << "Key file: " << ShownBounded(c.keyFile) << '\n';
            std::cout << "Trusted comment: " << ShownBounded(c.comment) << '\n';
        } else {
            std::cout << "Not trusted: " << c.reason << ".\n";
        }
        std::cout.flush();
    }
    // Every status other than Trusted gives exit 1; 66 comes only from the read above.
    return trusted ? kExitOk : 1;
}

}  // namespace

void AddVerifyCommand(CLI::App& app, Action& action) {
    auto o = std::make_shared<VerifyOptions>();
    CLI::App* cmd = app.add_subcommand("verify", "Tell whether a firmware file is signed by a trusted key");
    cmd->footer(
        "The signature is FILE.minisig (minisign -S -m FILE). Trusted keys: minisign public key files "
        "(*.pub) in\n"
        "/etc/tav/trusted-keys/ and $XDG_CONFIG_HOME/tav/trusted-keys/ (Linux), trusted-keys\\ beside "
        "TAV.ini\n"
        "(Windows), and each --trusted-key.\n"
        "Exit status: 0 trusted; 1 unsigned, not matching, or signed by a key that is not trusted; 66 the "
        "file\n"
        "cannot be opened.");
    cmd->add_option("FILE", o->file, "Firmware file")->required();
    cmd->add_option("--trusted-key", o->trustedKeys,
                    "A minisign public key file to trust as well (repeatable)");
    cmd->add_flag("--json", o->json, "Print one JSON object and nothing else on standard output");
    // The callback only stores the action, and main runs it after parsing. The lambdas share
    // ownership of o, so the parsed options outlive this function.
    cmd->callback([&action, o] { action = [o] { return RunVerify(*o); }; });
}

}  // namespace tav::cli
