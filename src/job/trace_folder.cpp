/*
 * Saves one trace text into a folder and then keeps the folder within its bounds. SaveTrace
 * creates the folder and makes its path absolute. It turns the requested stem into a plain file
 * name, takes the first of "<stem>", "<stem>-2" and so on whose name does not exist, and writes
 * the text atomically. Prune then lists the folder's plain *.trace.txt files, oldest first, and
 * removes them until both the file count and the byte total fit the bounds. It never removes the
 * file just written.
 */
#include "job/trace_folder.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/file_replace.h"
#include "app/shown_text.h"
#include "app/utf8_path.h"

namespace tav {

namespace {

namespace fs = std::filesystem;

// The cap is applied to the output as it is built; the suffix and any "-N" are added after it.
constexpr std::size_t kMaxStemLength = 120;
// Names tried are stem, stem-2 up to stem-1000; past that SaveTrace fails.
constexpr int kMaxNameTries = 1000;
// A folder of more entries is not looked through to the end.
constexpr std::size_t kMaxEntriesLooked = 100'000;

std::string SafeStem(const std::string& stem) {
    std::string out;
    for (const char c : stem) {
        if (out.size() >= kMaxStemLength) break;
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_';
        out += plain ? c : '_';
    }
    // Never a hidden name, nor one of the folder's own ("." or "..").
    while (!out.empty() && out[0] == '.') out.erase(0, 1);
    return out.empty() ? std::string("trace") : out;
}

// The name must have something before the suffix, so a file called only ".trace.txt" is never
// counted or removed.
bool IsTraceName(const std::string& name) {
    const std::string suffix = kTraceFileSuffix;
    return name.size() > suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

struct Entry {
    fs::path path;
    fs::file_time_type time;
    std::uintmax_t size = 0;
};

// Iteration errors end the listing early without any report, so pruning then works on what was
// listed.
void Prune(const fs::path& folder, const fs::path& kept, const TraceFolderBounds& bounds) {
    std::vector<Entry> entries;
    std::error_code ec;
    std::size_t looked = 0;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end && looked < kMaxEntriesLooked;
         it.increment(ec), ++looked) {
        if (!IsTraceName(Utf8FromPath(it->path().filename()))) continue;
        std::error_code entryError;
        // Only plain files: a link or a folder so named is someone else's.
        if (!fs::is_regular_file(it->symlink_status(entryError)) || entryError) continue;
        Entry entry{it->path(), it->last_write_time(entryError), it->file_size(entryError)};
        if (!entryError) entries.push_back(std::move(entry));
    }
    // Oldest modification time first; equal times fall back to path order, so the order is
    // repeatable.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.time != b.time ? a.time < b.time : a.path < b.path;
    });
    std::size_t files = entries.size();
    std::uintmax_t bytes = 0;
    for (const Entry& e : entries) bytes += e.size;
    for (const Entry& e : entries) {
        // Stops as soon as both the file count and the byte total are within the bounds, so only
        // the oldest files go.
        if (files <= bounds.maxFiles && bytes <= bounds.maxBytes) break;
        // target and the listed paths are both built from the same dir, so the new file's entry
        // compares equal and is skipped.
        if (e.path == kept) continue;
        std::error_code removeError;
        // A file that cannot be removed still counts, so removal carries on with the next-oldest
        // file.
        if (fs::remove(e.path, removeError)) {
            --files;
            bytes -= e.size;
        }
    }
}

}  // namespace

SavedTrace SaveTrace(const std::string& folder, const std::string& nameStem, std::string_view text,
                     const TraceFolderBounds& bounds) {
    SavedTrace saved;
    if (folder.empty()) {
        saved.error = "no folder was named";
        return saved;
    }
    std::error_code ec;
    fs::path dir = PathFromUtf8(folder);
    // The error from creating the folder is not checked here; is_directory decides, and ec then
    // says why if it is set.
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        saved.error = "the folder " + ShownBounded(folder) + " cannot be made" +
                      (ec ? " (" + ec.message() + ")" : std::string(" (a file of that name is in the way)"));
        return saved;
    }
    // Makes saved.path absolute; if that fails, dir stays as given.
    const fs::path absolute = fs::absolute(dir, ec);
    if (!ec) dir = absolute.lexically_normal();
    const std::string stem = SafeStem(nameStem);
    fs::path target;
    for (int n = 1; n <= kMaxNameTries && target.empty(); ++n) {
        const std::string name = stem + (n > 1 ? "-" + std::to_string(n) : std::string()) + kTraceFileSuffix;
        const fs::path candidate = dir / PathFromUtf8(name);
        std::error_code statusError;
        // symlink_status does not follow links, so a dangling link takes the name too; a name
        // whose status cannot be read is not taken.
        if (fs::symlink_status(candidate, statusError).type() == fs::file_type::not_found) target = candidate;
    }
    if (target.empty()) {
        saved.error = "every name for " + stem + kTraceFileSuffix + " is taken in " + ShownBounded(folder);
        return saved;
    }
    const std::string path = Utf8FromPath(target);
    if (!WriteFileAtomically(path, text, FileAccess::Shared)) {
        saved.error =
            ShownBounded(path) + " cannot be written (the folder is not writable or the disk is full)";
        return saved;
    }
    saved.path = path;
    // Pruning runs after the write, so the new file counts toward the bounds.
    Prune(dir, target, bounds);
    return saved;
}

}  // namespace tav
