// tav-cli release pin FILE --line L [--records CONN] [--trusted-key K]
// tav-cli release list --line L [--records CONN] [--json]
// tav-cli release unpin FILE --line L [--records CONN]
// The releases a production line may write, kept in the line's database
// (table tav_release): a file is pinned for its product only when it is
// signed by a trusted key; `write` and `station` with --line write nothing else.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/hex_encode.h"
#include "app/sha256.h"
#include "app/shown_text.h"
#include "cli/commands.h"
#include "cli/json_out.h"
#include "cli/provenance_options.h"
#include "cli/write_common.h"
#include "image/fw_file_info.h"
#include "image/product_table.h"
#include "provenance/firmware_gate.h"
#include "records/connection.h"
#include "records/records_store.h"
#include "records/write_log.h"

namespace tav::cli {

namespace {

// Login timeout handed to MakeOdbcStore.
constexpr int kLoginSeconds = 10;

// One object shared by pin, list and unpin. file is used by pin and unpin, trustedKeys only by
// pin, json only by list.
struct ReleaseOptions {
    std::string file;
    std::string line;
    std::string records;
    std::vector<std::string> trustedKeys;
    bool json = false;
};

// The line's database; null (said on stderr) when none is named or it cannot be used.
std::unique_ptr<RecordsStore> LineDatabase(const ReleaseOptions& o) {
    bool fromCommandLine = false;
    const std::string value = RecordsConnectionValue(o.records, &fromCommandLine);
    const char* password = std::getenv(kRecordsPasswordVariable);
    const RecordsConnection connection = ResolveRecordsConnection(value, fromCommandLine, password);
    // Resolve runs even for an empty value, but its result is ignored then: the "none is named"
    // text takes precedence.
    if (value.empty() || connection.error) {
        std::cerr << "The line's database cannot be reached: "
                  << (value.empty() ? "none is named (--records, or RECORDS= in the settings)"
                                    : connection.error.text)
                  << ".\n";
        return nullptr;
    }
    // An empty password is passed when the environment variable is unset.
    return MakeOdbcStore(connection.text, password ? password : "", kLoginSeconds);
}

// The file loaded as a write loads it: its product code and its bytes' hash.
struct LoadedRelease {
    // Stays kExitOk unless loading fails. On failure it becomes kExitCannotOpen or kExitFormat,
    // and productCode and sha256 stay empty.
    int status = kExitOk;
    FWFileInfo image;
    std::string productCode;
    std::string sha256;
};

void LoadRelease(const std::string& file, LoadedRelease& out) {
    const bool hex = IsHexFile(file);
    const int result = hex ? out.image.LoadHex(file) : out.image.LoadContainer(file);
    // BuildBlocks runs only after a good load, thanks to short-circuiting. When blocks cannot be
    // built, result is kLoadOk, so the status is kExitFormat.
    if (result != kLoadOk || out.image.BuildBlocks(!hex) != kLoadOk) {
        std::cerr << "The file " << ShownBounded(file)
                  << (result == kLoadCannotOpen ? " cannot be opened.\n"
                                                : " is not a firmware file TAV can read.\n");
        out.status = result == kLoadCannotOpen ? kExitCannotOpen : kExitFormat;
        return;
    }
    // A HEX file's product code is applied to the transfer record before it is read below.
    if (hex) ApplyHexProductCode(out.image.m_transfer);
    // The 16 bytes of the product code become 32 lowercase hex characters.
    out.productCode = HexEncode(out.image.m_transfer.productCode.data(), 16, HexCase::Lower);
    // Unpin finds a pin by this hash of the loaded bytes, so it must be given a file with the same
    // content.
    out.sha256 = Sha256Hex(out.image.SourceBytes());
}

// Gives user@host, taking USER and then USERNAME. With neither set, the result is "@host".
std::string PinnedBy() {
    const char* user = std::getenv("USER");
    if (user == nullptr || *user == '\0') user = std::getenv("USERNAME");
    return std::string(user != nullptr ? user : "") + "@" + HostName();
}

// The file is loaded and its signature checked before the database is opened, so a file that is
// not trusted never reaches it.
int Pin(const ReleaseOptions& o) {
    LoadedRelease release;
    LoadRelease(o.file, release);
    if (release.status != kExitOk) return release.status;
    GateSettings settings;
    settings.keyFolders = TrustedKeyFolders();
    settings.keyFiles = o.trustedKeys;
    const TrustedKeys keys = GateTrustedKeys(settings);
    // Problems with the trusted keys are printed but do not stop the pin by themselves.
    for (const std::string& problem : keys.problems) std::cerr << problem << '\n';
    const SignatureCheck c = CheckSignature(release.image.SourceBytes(), SignaturePathOf(o.file), keys);
    // Any status other than Trusted refuses, and c.reason says why.
    if (c.status != SignatureStatus::Trusted) {
        std::cerr << "Only a file signed by a trusted key is pinned: " << c.reason
                  << ". Nothing was pinned.\n";
        return 1;
    }
    const std::unique_ptr<RecordsStore> db = LineDatabase(o);
    if (!db) return 1;
    ReleasePin pin;
    pin.line = o.line;
    pin.productCode = release.productCode;
    pin.sha256 = release.sha256;
    // The key id and comment come from the signature check, not from the command line.
    pin.keyId = c.keyId;
    pin.comment = c.comment;
    pin.pinnedBy = PinnedBy();
    pin.pinnedAt = std::chrono::system_clock::now();
    if (const RecordsError error = db->PinRelease(pin)) {
        std::cerr << "The release was not pinned: " << error.text << ".\n";
        return 1;
    }
    std::cout << "Pinned on line " << o.line << ": product code " << pin.productCode << ", sha256 "
              << pin.sha256 << ", key " << pin.keyId << " (" << ShownBounded(pin.comment) << ").\n";
    return kExitOk;
}

// Unpin hashes the file but does not check its signature. A pin that is not found gives exit 1.
int Unpin(const ReleaseOptions& o) {
    LoadedRelease release;
    LoadRelease(o.file, release);
    if (release.status != kExitOk) return release.status;
    const std::unique_ptr<RecordsStore> db = LineDatabase(o);
    if (!db) return 1;
    bool found = false;
    // UnpinRelease reports through found whether a pin for this line and hash existed.
    if (const RecordsError error = db->UnpinRelease(o.line, release.sha256, found)) {
        std::cerr << "The release was not unpinned: " << error.text << ".\n";
        return 1;
    }
    if (!found) {
        std::cerr << "The file is not pinned on line " << o.line << " (sha256 " << release.sha256 << ").\n";
        return 1;
    }
    std::cout << "Unpinned on line " << o.line << ": sha256 " << release.sha256 << ".\n";
    return kExitOk;
}

int List(const ReleaseOptions& o) {
    const std::unique_ptr<RecordsStore> db = LineDatabase(o);
    if (!db) return 1;
    std::vector<ReleasePin> pins;
    if (const RecordsError error = db->SelectPins(o.line, pins)) {
        std::cerr << "The pinned releases cannot be read: " << error.text << ".\n";
        return 1;
    }
    // JSON opens with "[", and every object after the first starts with a comma. Two pins give
    // "[\n{...},\n{...}\n]\n"; none gives "[]\n".
    if (o.json) std::cout << "[";
    for (const ReleasePin& pin : pins) {
        if (o.json) {
            JsonObject j;
            j.Add("line", pin.line)
                .Add("productCode", pin.productCode)
                .Add("sha256", pin.sha256)
                .Add("keyId", pin.keyId)
                .Add("comment", pin.comment)
                .Add("pinnedAt", Iso8601Local(pin.pinnedAt))
                .Add("pinnedBy", pin.pinnedBy);
            // The first element is recognised by comparing its address with front().
            std::cout << (&pin == &pins.front() ? "" : ",") << "\n" << j.str();
        } else {
            // Text form is one line per pin, fields separated by spaces. pinnedBy and comment are
            // passed through ShownBounded.
            std::cout << pin.productCode << ' ' << pin.sha256 << ' ' << pin.keyId << ' '
                      << Iso8601Local(pin.pinnedAt) << ' ' << ShownBounded(pin.pinnedBy) << ' '
                      << ShownBounded(pin.comment) << '\n';
        }
    }
    if (o.json) std::cout << (pins.empty() ? "]\n" : "\n]\n");
    std::cout.flush();
    return kExitOk;
}

CLI::App* AddReleaseVerb(CLI::App& release, const char* name, const char* description,
                         const std::shared_ptr<ReleaseOptions>& o) {
    CLI::App* cmd = release.add_subcommand(name, description);
    // --line is required on every verb and checked by CheckLineName.
    cmd->add_option("--line", o->line, "The production line")->required()->check(CheckLineName);
    cmd->add_option(
        "--records", o->records,
        "The line's database: an ODBC connection string, a DSN name, or @FILE holding one (default: "
        "RECORDS= in the settings)");
    // Returned so the caller can add the verb's own options and callback.
    return cmd;
}

}  // namespace

void AddReleaseCommand(CLI::App& app, Action& action) {
    // Shared so the action lambdas keep the options alive after registration.
    auto o = std::make_shared<ReleaseOptions>();
    CLI::App* release = app.add_subcommand("release", "The releases a production line may write");
    // Exactly one of pin, list or unpin must follow.
    release->require_subcommand(1);
    release->footer(
        "Exit status: 0 done; 1 the database refused or could not be reached, or the file is not "
        "trusted (pin) or not pinned (unpin); 64 bad usage; 65 not a firmware file; 66 the file "
        "cannot be opened.");
    CLI::App* pin = AddReleaseVerb(*release, "pin", "Pin a signed release for its product on a line", o);
    // The help text expects the signature beside the file as FILE.minisig; Pin looks it up through
    // SignaturePathOf.
    pin->add_option("FILE", o->file, "Firmware file, signed (FILE.minisig) by a trusted key")->required();
    // Repeatable; these key files are added to the folders from TrustedKeyFolders.
    pin->add_option("--trusted-key", o->trustedKeys,
                    "A minisign public key file to trust as well (repeatable)");
    pin->callback([&action, o] { action = [o] { return Pin(*o); }; });
    CLI::App* list = AddReleaseVerb(*release, "list", "List the releases pinned on a line", o);
    list->add_flag("--json", o->json, "Print a JSON array and nothing else on standard output");
    list->callback([&action, o] { action = [o] { return List(*o); }; });
    CLI::App* unpin = AddReleaseVerb(*release, "unpin", "End the pin of a release on a line", o);
    unpin->add_option("FILE", o->file, "The pinned firmware file")->required();
    unpin->callback([&action, o] { action = [o] { return Unpin(*o); }; });
}

}  // namespace tav::cli
