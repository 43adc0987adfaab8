/*
 * Decides whether a firmware file may be written. CheckFirmware runs the signature check under the
 * policy first and runs the line check only when the first does not refuse. The line check fetches
 * the line's pins on a detached thread within a time bound, refreshes the local copy when the
 * fetch works, and falls back to that copy when it fails. Both steps add to one GateResult:
 * notices let the write go on, and a refusal stops it.
 */
#include "provenance/firmware_gate.h"

#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "app/file_bytes.h"
#include "app/file_replace.h"
#include "app/hex_encode.h"
#include "app/sha256.h"
#include "records/connection.h"
#include "records/records_store.h"
#include "records/write_log.h"

namespace tav {

namespace {

// How long a write's login to the line's database may take.
constexpr int kPinsLoginSeconds = 5;

// Largest local copy read: far more pins than a line has.
constexpr std::size_t kMaxPinsCopyBytes = 4 * 1024 * 1024;

// Joins the key folders with commas for the hint. Folders A and B give "A, B, or --trusted-key",
// and no folders give "--trusted-key".
std::string KeyFoldersText(const GateSettings& settings) {
    std::string text;
    for (const std::string& folder : settings.keyFolders) text += (text.empty() ? "" : ", ") + folder;
    return text.empty() ? "--trusted-key" : text + ", or --trusted-key";
}

void CheckSignaturePolicy(const GateFile& file, const GateSettings& settings, GateResult& result) {
    // With the policy off, no key or signature is read and result.signature stays empty.
    if (settings.policy == SignaturePolicy::Off) return;
    const TrustedKeys keys = GateTrustedKeys(settings);
    result.notices.insert(result.notices.end(), keys.problems.begin(), keys.problems.end());
    result.signature = CheckSignature(file.bytes, SignaturePathOf(file.path), keys);
    const SignatureCheck& s = *result.signature;
    if (s.status == SignatureStatus::Trusted) return;
    std::string reason = s.reason;
    // Only a signature by a key outside the loaded set gets the hint of where keys are looked for.
    if (s.status == SignatureStatus::Untrusted && !s.keyId.empty())
        reason += " (trusted keys: " + KeyFoldersText(settings) + ")";
    if (settings.policy == SignaturePolicy::Require) {
        result.refused = true;
        result.refusal =
            "The firmware file is refused: " + reason +
            ". Only a file signed by a trusted key is written (signature policy require); nothing was "
            "written.";
    } else {
        result.notices.push_back("Warning: the firmware file is not trusted: " + reason +
                                 ". It is written all the same (signature policy warn).");
    }
}

// The pins from the database within the bound; the error when they could not be had.
RecordsError FetchWithin(const GateSettings& settings, std::vector<ReleasePin>& pins) {
    // No fetcher means no database was named. CheckLinePins treats that error like any failed
    // fetch and turns to the local copy.
    if (!settings.fetchPins)
        return {RecordsFault::BadConnection,
                "no records database is named (--records, or RECORDS= in the settings)"};
    struct Fetched {
        std::vector<ReleasePin> pins;
        RecordsError error;
    };
    // The task lives in a shared_ptr that the detached thread holds, and its lambda copies the
    // fetcher and the line. A fetch still running after the time-out therefore touches nothing of
    // the caller's, and its result is dropped.
    auto task =
        std::make_shared<std::packaged_task<Fetched()>>([fetch = settings.fetchPins, line = settings.line] {
            Fetched f;
            f.error = fetch(line, f.pins);
            return f;
        });
    std::future<Fetched> future = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    // With the default bound of 15000 ms the message says 15 s. The count is truncated to whole
    // seconds.
    if (future.wait_for(settings.fetchBound) != std::future_status::ready)
        return {RecordsFault::NoAnswer,
                "the database did not answer within " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(settings.fetchBound).count()) +
                    " s"};
    Fetched f = future.get();
    pins = std::move(f.pins);
    return f.error;
}

std::optional<PinsCopy> ReadPinsCopy(const std::string& path) {
    FileBytes bytes;
    // A copy over the size bound, or one not read whole, counts as no copy.
    if (!ReadRegularFile(path, kMaxPinsCopyBytes, bytes) || !bytes.complete) return std::nullopt;
    return DecodePinsCopy(std::string_view(bytes.data.get(), bytes.size));
}

void CheckLinePins(const GateFile& file, const GateSettings& settings,
                   std::chrono::system_clock::time_point now, GateResult& result) {
    // A write that is not for a production line skips the pins altogether.
    if (settings.line.empty()) return;
    std::vector<ReleasePin> pins;
    const RecordsError fetchError = FetchWithin(settings, pins);
    std::string source = "the line's database";
    if (!fetchError) {
        // Each successful fetch overwrites the local copy, stamped with `now`, so that a later
        // write without the database can decide from it. Failing to store the copy is only a
        // notice.
        if (!WriteFileAtomically(settings.pinsCopyPath, EncodePinsCopy({settings.line, now, pins})))
            result.notices.push_back(
                "The local copy of line " + settings.line + "'s pins (" + settings.pinsCopyPath +
                ") could not be written; the next write without the database cannot use it.");
    } else {
        const std::optional<PinsCopy> copy = ReadPinsCopy(settings.pinsCopyPath);
        // A copy of another line's pins counts as none. With no fetch and no matching copy, the
        // file is refused.
        if (!copy || copy->line != settings.line) {
            result.refused = true;
            result.refusal = "The firmware file is refused: the pinned releases of line " + settings.line +
                             " cannot be fetched (" + fetchError.text +
                             ") and there is no usable local copy of them (" + settings.pinsCopyPath +
                             "). Nothing was written.";
            return;
        }
        pins = copy->pins;
        source = "the local copy of the pins fetched " + Iso8601Local(copy->fetchedAt) + ", " +
                 AgeText(now - copy->fetchedAt) + " ago";
        result.notices.push_back("The pinned releases of line " + settings.line + " cannot be fetched (" +
                                 fetchError.text + "); " + source + " decides.");
    }
    if (FindPin(pins, file.productCode, file.sha256)) return;
    result.refused = true;
    result.refusal = "The firmware file is refused: it is not a release pinned for its product on line " +
                     settings.line + " (sha256 " + file.sha256 + ", product code " + file.productCode +
                     "; as " + source +
                     " says). Ask for the release to be pinned (tav-cli release pin). Nothing "
                     "was written.";
}

}  // namespace

GateFile GateFileOf(const FWFileInfo& image, const std::string& path, bool withHash) {
    GateFile file;
    file.bytes = image.SourceBytes();
    file.path = path;
    // The 16 bytes of the product code become the 32 lower-case hex digits that GateFile holds.
    file.productCode = HexEncode(image.m_transfer.productCode.data(), 16, HexCase::Lower);
    if (withHash) file.sha256 = Sha256Hex(file.bytes);
    return file;
}

PinFetch PinFetchFor(const std::string& connectionValue, bool fromCommandLine) {
    // An empty connection gives a null fetcher, which FetchWithin reports as no database named.
    if (connectionValue.empty()) return nullptr;
    const char* password = std::getenv(kRecordsPasswordVariable);
    const RecordsConnection connection = ResolveRecordsConnection(connectionValue, fromCommandLine, password);
    // A connection that cannot be resolved still yields a fetcher, one that returns the same error
    // on every call, so the gate falls back to the local copy.
    if (connection.error)
        return [error = connection.error](const std::string&, std::vector<ReleasePin>&) { return error; };
    // The password is copied out of the environment now, and an unset variable gives an empty
    // secret. Each call opens its own ODBC store with a 5-second login.
    return [text = connection.text, secret = std::string(password != nullptr ? password : "")](
               const std::string& line, std::vector<ReleasePin>& pins) {
        return MakeOdbcStore(text, secret, kPinsLoginSeconds)->SelectPins(line, pins);
    };
}

TrustedKeys GateTrustedKeys(const GateSettings& settings) {
    return LoadTrustedKeys(settings.keyFolders, settings.keyFiles);
}

GateResult CheckFirmware(const GateFile& file, const GateSettings& settings,
                         std::chrono::system_clock::time_point now) {
    GateResult result;
    CheckSignaturePolicy(file, settings, result);
    // A refusal by the signature check skips the database fetch entirely.
    if (!result.refused) CheckLinePins(file, settings, now, result);
    return result;
}

std::string AgeText(std::chrono::system_clock::duration age) {
    const long long minutes = std::chrono::duration_cast<std::chrono::minutes>(age).count();
    if (minutes < 1) return "less than a minute";
    if (minutes < 60) return std::to_string(minutes) + " min";
    // Below 48 hours the age is given in hours and minutes: 192 minutes gives "3 h 12 min". From
    // 48 hours on it is days and leftover hours: 3000 minutes gives "2 days 2 h".
    if (minutes < 48 * 60)
        return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
    return std::to_string(minutes / 1440) + " days " + std::to_string(minutes / 60 % 24) + " h";
}

}  // namespace tav
