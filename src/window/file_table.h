#pragma once
// The firmware folder listing behind the main window's file list: which files
// are taken, the record of one listed file, the date text and the sort. Free of
// any toolkit so it is tested without widgets.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/run_mode.h"
#include "app/utf8_path.h"

namespace tav {

// One listed file. Names are UTF-8; the date is the local modification time
// as "YYYY/MM/DD  hh:mm:ss" (two blanks between date and time).
struct FileEntry {
    std::string name;
    std::string date;
    bool operator==(const FileEntry&) const = default;
};

using FileTable = std::vector<FileEntry>;

constexpr int kMaxListedFiles = 128;
constexpr std::size_t kMaxFileNameChars = 127;

// Sort keys of SortFileTable.
enum SortKey : int { SortByName = 0, SortByDate = 1 };

// Lists the firmware files of a folder into files (cleared first): regular
// files (a link to one counts; folders, FIFOs and devices do not) whose name
// is longer than 4 characters and ends in ".tav" (any letter case), or ".hex"
// in the Manufacturing and Shipping modes; at most 128;
// names of more than 127 characters are passed over. The folder's entries are
// taken in name order (CompareText), so the listing does not depend on how
// the file system happens to store them. Returns the number of files taken,
// or -1 when the folder cannot be searched.
int ScanFolder(const std::filesystem::path& folder, int runMode, FileTable& files);

// The date text of a local time.
std::string MakeDateText(int year, int month, int day, int hour, int minute, int second);
// The date text of a file's last-write time, converted to local time.
std::string MakeDateText(std::filesystem::file_time_type time);

// Case-sensitive text order in the manner of a word sort: letters compare
// without regard to case first, then a lower-case letter goes before its
// upper-case form; other bytes compare by value. Fixed-width date texts keep
// their time order. Returns <0, 0 or >0.
int CompareText(const std::string& a, const std::string& b);

// Quicksort of records lo to hi in place, first record of each range as the
// pivot. With descending 1, records whose key is greater than the pivot's go
// before it; with 0, records whose key is less than or equal to it do. The
// order of equal keys is the one this procedure gives, and it decides which of
// two files of the same date counts as the newest.
void SortFileTable(FileTable& files, int lo, int hi, int key, int descending);

}  // namespace tav
