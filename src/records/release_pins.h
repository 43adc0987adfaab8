#pragma once
// The releases a production line may write: for each product of a line, the
// SHA-256 of the files pinned for it (table tav_release). A station keeps a
// copy of its line's pins from each successful fetch; when the server cannot
// be reached, that copy decides, and says how old it is.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

inline constexpr const char* kReleaseTable = "tav_release";

struct ReleasePin {
    std::string line;
    std::string productCode;  // the file's, 32 lower-case hex digits
    std::string sha256;       // of the file's bytes, lower-case hex
    std::string keyId;        // the key that signed it, as minisign prints it
    std::string comment;      // the signature's trusted comment
    std::string pinnedBy;     // user@host
    std::chrono::system_clock::time_point pinnedAt;
};

// A line's name: 1 to 64 letters, digits, '-', '_' or '.', not starting with
// '.' (it names the local copy's file).
bool IsLineName(std::string_view line);

// The pin of the file with that product code and hash; null when the file is
// not pinned for its product.
const ReleasePin* FindPin(const std::vector<ReleasePin>& pins, std::string_view productCode,
                          std::string_view sha256);

// The local copy of a line's pins, as fetched at fetchedAt.
struct PinsCopy {
    std::string line;
    std::chrono::system_clock::time_point fetchedAt;
    std::vector<ReleasePin> pins;
};

// The copy as text; a copy cut short or altered does not decode.
std::string EncodePinsCopy(const PinsCopy& copy);
std::optional<PinsCopy> DecodePinsCopy(std::string_view text);

// Where the copy of a line's pins is kept: beside the outbox.
std::string PinsCopyPath(const std::string& outboxPath, const std::string& line);

}  // namespace tav
