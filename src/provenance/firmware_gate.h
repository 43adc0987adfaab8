#pragma once
// The check every write path makes before its port opens: the file's
// signature under the signature policy, then, for a production line, that
// the file is pinned for its product on that line. Plain data in, a decision
// out; the front end says the notices and, when refused, the refusal, and
// writes nothing.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/fw_file_info.h"
#include "provenance/signature_check.h"
#include "records/records_error.h"
#include "records/release_pins.h"

namespace tav {

// Reads a line's current pins from the line's database; no error on success,
// else why not. Runs on a thread of its own and may outlive the check.
using PinFetch = std::function<RecordsError(const std::string& line, std::vector<ReleasePin>& pins)>;

struct GateSettings {
    SignaturePolicy policy = SignaturePolicy::Warn;
    std::vector<std::string> keyFolders;  // TrustedKeyFolders()
    std::vector<std::string> keyFiles;    // --trusted-key
    std::string line;                     // empty: not a production line's write
    PinFetch fetchPins;                   // null: no database named
    std::string pinsCopyPath;             // the line's local copy (PinsCopyPath)
    std::chrono::milliseconds fetchBound{15000};
};

// The file as the check sees it: its bytes as loaded, its path (its
// signature is beside it), the product code it carries (32 lower-case hex
// digits) and the SHA-256 of its bytes.
struct GateFile {
    std::string_view bytes;
    std::string path;
    std::string productCode;
    std::string sha256;
};

// The loaded image as the check sees it; the hash only when a line needs it.
GateFile GateFileOf(const FWFileInfo& image, const std::string& path, bool withHash);

struct GateResult {
    bool refused = false;
    std::string refusal;                      // the whole message when refused
    std::vector<std::string> notices;         // said, and the write goes on
    std::optional<SignatureCheck> signature;  // none when the policy is off
};

GateResult CheckFirmware(const GateFile& file, const GateSettings& settings,
                         std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Where a line's pins come from: the records connection (an ODBC connection
// string, DSN or @FILE, as --records and RECORDS= take it); null for an empty one.
PinFetch PinFetchFor(const std::string& connectionValue, bool fromCommandLine);

// The check's trusted keys, for `verify`, with the problems of the key files.
TrustedKeys GateTrustedKeys(const GateSettings& settings);

// "3 h 12 min", "2 days 4 h": how long ago something happened.
std::string AgeText(std::chrono::system_clock::duration age);

}  // namespace tav
