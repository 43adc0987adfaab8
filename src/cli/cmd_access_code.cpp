// tav-cli access-code set manufacturing|dump [--stdin] [--file PATH]
// Stores the hash of a guarded mode's access code in the installation's
// access-code file; the code itself is never stored, shown or logged.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "access/access_code_store.h"
#include "access/secret_input.h"
#include "access/secure_wipe.h"
#include "app/utf8_path.h"
#include "cli/commands.h"
#include "settings/settings.h"

namespace tav::cli {

namespace {

// Used for a missing hashing ability and for a file that cannot be read or written; problems with
// the entered code return kExitUsage instead.
constexpr int kExitFailed = 1;

// The mode is limited by the command line check to "manufacturing" or "dump"; an empty file means
// the installation's default access-code file.
struct AccessCodeOptions {
    std::string mode;
    bool fromStdin = false;
    std::string file;
};

// Wipes the code however the command ends.
struct SecretGuard {
    // Holds a reference only, so the wiped string is the caller's own.
    std::string& secret;
    ~SecretGuard() { SecureWipe(secret); }
};

int RunAccessCodeSet(const AccessCodeOptions& options) {
    // Any mode text other than "manufacturing" maps to Dump, which the command line check leaves
    // as the only other value.
    const RunMode mode = options.mode == "manufacturing" ? Manufacturing : Dump;
    // Checked before any code is read, so nobody types a secret that cannot be stored.
    if (!AccessCodeStore::HashingAvailable()) {
        std::cerr << "This build cannot store access codes (no password hashing).\n";
        return kExitFailed;
    }

    std::string code;
    std::string repeat;
    // The guards are made after the strings, so they are destroyed first and wipe both strings
    // while they still exist, on every return path.
    SecretGuard codeGuard{code};
    SecretGuard repeatGuard{repeat};
    // Standard input is read once, with no repeat, so scripts can pipe a single line.
    if (options.fromStdin) {
        if (!ReadStreamLine(stdin, code)) {
            std::cerr << "No access code on standard input.\n";
            return kExitUsage;
        }
    } else {
        if (!ReadSecretLine("New access code: ", code)) {
            std::cerr << "No access code read (a terminal is needed, or use --stdin).\n";
            return kExitUsage;
        }
        if (!ReadSecretLine("Repeat the access code: ", repeat)) {
            std::cerr << "No access code read.\n";
            return kExitUsage;
        }
        if (code != repeat) {
            std::cerr << "The two entries differ; nothing was stored.\n";
            return kExitUsage;
        }
    }
    // Checked after both input paths, so an empty line from standard input is refused as well.
    if (code.empty()) {
        std::cerr << "An empty access code is refused; nothing was stored.\n";
        return kExitUsage;
    }

    const std::string path = options.file.empty() ? AccessCodeFilePath(ProgramDir()) : options.file;
    // The folder's permissions are set only when create_directories has just made it; an existing
    // folder keeps its own. Errors land in ec and are not reported here; a folder that cannot be
    // made shows up later as a failed Load or Set.
    if (!options.file.empty()) {
        // A shared file's folder (say /etc/tav) is made as a system folder is:
        // every user may enter it, to read the hashes.
        std::error_code ec;
        const std::filesystem::path folder = PathFromUtf8(path).parent_path();
        if (!folder.empty() && !std::filesystem::exists(folder, ec) &&
            std::filesystem::create_directories(folder, ec)) {
            using std::filesystem::perms;
            std::filesystem::permissions(folder,
                                         perms::owner_all | perms::group_read | perms::group_exec |
                                             perms::others_read | perms::others_exec,
                                         ec);
        }
    }
    AccessCodeStore store(path);
    // A failed Load stops the command before anything is written.
    if (!store.Load()) {
        std::cerr << "Cannot read " << path << "; nothing was stored.\n";
        return kExitFailed;
    }
    if (!store.Set(mode, code)) {
        std::cerr << "Cannot write " << path << "; nothing was stored.\n";
        return kExitFailed;
    }
    // The message names the mode's key and the path, never the code.
    std::cout << "The " << AccessCodeKey(mode) << " access code is stored in " << path << ".\n";
    return kExitOk;
}

}  // namespace

void AddAccessCodeCommand(CLI::App& app, Action& action) {
    // Shared so the options outlive this function: the parser fills them and the later action
    // reads them.
    auto options = std::make_shared<AccessCodeOptions>();
    CLI::App* accessCode =
        app.add_subcommand("access-code", "Manage the access codes of the guarded run modes");
    accessCode->require_subcommand(1);
    CLI::App* set = accessCode->add_subcommand(
        "set", "Store the access code of a mode (asked twice on the terminal, never shown)");
    set->add_option("mode", options->mode, "manufacturing or dump")
        ->required()
        ->check(CLI::IsMember({"manufacturing", "dump"}));
    set->add_flag("--stdin", options->fromStdin, "Read the code once from standard input (for scripts)");
    set->add_option("--file", options->file,
                    "Access-code file to write (default: TAV.access of this installation)");
    // The callback only records what to run; the command itself runs later through action.
    set->callback([options, &action] { action = [options] { return RunAccessCodeSet(*options); }; });
}

}  // namespace tav::cli
