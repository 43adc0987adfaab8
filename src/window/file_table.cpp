/*
 * Lists a firmware folder into FileTable records and orders them. ScanFolder filters directory
 * entries by type, name length and extension, sorts the survivors with CompareText, and only then
 * reads each file's last-write time into a date text via MakeDateText. SortFileTable later
 * reorders the table in place by name or by date with the same comparison. Because the date texts
 * have fixed width, comparing them as text keeps time order.
 */
#include "window/file_table.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "app/ascii_text.h"
#include "app/local_time.h"

namespace tav {

namespace {

bool IsUpperAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z';
}

// Counts UTF-8 characters (bytes that do not continue a sequence).
std::size_t CharCount(const std::string& text) {
    // Counts bytes whose top two bits are not 10: "é.tav" is 6 bytes and 5 characters.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

const std::string& KeyOf(const FileEntry& e, int key) {
    // Any key other than SortByName sorts by date.
    return key == SortByName ? e.name : e.date;
}

}  // namespace

int CompareText(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // First pass: bytes compared with ASCII letters lowered, up to the shorter length.
        const auto ca = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto cb = static_cast<unsigned char>(AsciiLower(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // Equal ignoring case over the shared part: the shorter text goes first, so "ab" precedes
    // "ABC".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < n; ++i) {
        // Bytes that still differ here differ only in letter case; the upper-case one goes after,
        // so "abc" precedes "ABC".
        if (a[i] != b[i]) return IsUpperAscii(static_cast<unsigned char>(a[i])) ? 1 : -1;
    }
    return 0;
}

std::string MakeDateText(int year, int month, int day, int hour, int minute, int second) {
    char text[64];
    // %4d pads the year to four columns with blanks, not zeros.
    std::snprintf(text, sizeof text, "%4d/%02d/%02d  %02d:%02d:%02d", year, month, day, hour, minute, second);
    return text;
}

std::string MakeDateText(std::filesystem::file_time_type time) {
    using namespace std::chrono;
    const auto sys = file_clock::to_sys(time);
    const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(sys));
    std::tm local{};
    // A time that cannot be converted to local time shows as 1970/01/01  00:00:00.
    if (!LocalTime(t, &local)) return MakeDateText(1970, 1, 1, 0, 0, 0);
    return MakeDateText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec);
}

int ScanFolder(const std::filesystem::path& folder, int runMode, FileTable& files) {
    namespace fs = std::filesystem;
    files.clear();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A missing or unreadable folder gives -1, with files already cleared.
    if (ec) return -1;

    const bool hexListed = runMode == Manufacturing || runMode == Shipping;
    struct Found {
        std::string name;
        fs::path path;
    };
    std::vector<Found> found;
    // An error while advancing ends the listing and keeps the entries found so far.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // Regular files only: a folder, a FIFO or a device named *.tav is
        // passed over (opening a FIFO to read its header would block).
        std::error_code typeError;
        // An entry whose type cannot be read counts as not regular and is skipped.
        if (!it->is_regular_file(typeError)) continue;
        std::string name = Utf8FromPath(it->path().filename());
        // Counted in characters, not bytes; ".tav" alone has 4, so a bare ".tav" is skipped.
        if (CharCount(name) <= 4 || CharCount(name) > kMaxFileNameChars) continue;
        if (!EndsWithNoCase(name, ".tav") && !(hexListed && EndsWithNoCase(name, ".hex"))) continue;
        found.push_back({std::move(name), it->path()});
    }
    // Sorted before the cap is applied, so the files kept are the first in name order, not the
    // first the file system returned.
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return CompareText(a.name, b.name) < 0; });

    for (const Found& f : found) {
        // A file skipped for its time does not count, so the next one in order takes its place.
        if (static_cast<int>(files.size()) == kMaxListedFiles) break;
        std::error_code timeError;
        const auto written = fs::last_write_time(f.path, timeError);
        if (timeError) continue;  // vanished between the listing and now
        files.push_back({f.name, MakeDateText(written)});
    }
    return static_cast<int>(files.size());
}

void SortFileTable(FileTable& files, int lo, int hi, int key, int descending) {
    // Partitions around files[lo]: p marks the last record moved in front of the pivot. Ascending
    // keys [b, a, c]: a moves (p becomes 1), c stays, then the pivot swaps with p, giving [a, b,
    // c].
    while (lo < hi) {
        int p = lo;
        for (int k = lo + 1; k <= hi; ++k) {
            const int c = CompareText(KeyOf(files[k], key), KeyOf(files[lo], key));
            bool move = c > 0;
            // With descending 0 the test becomes c <= 0, so keys equal to the pivot's also go in
            // front of it.
            if (descending == 0) move = !move;
            if (move) {
                ++p;
                std::swap(files[p], files[k]);
            }
        }
        std::swap(files[lo], files[p]);
        SortFileTable(files, lo, p - 1, key, descending);
        // Only the left part recurses; the loop goes on with the right part.
        lo = p + 1;
    }
}

}  // namespace tav
