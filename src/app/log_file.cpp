/*
 * Decides whether a log may be appended at a path, never following a link. LookAtLogFile
 * classifies the path and, for a regular file, keeps the first line of at most kFirstLineLimit
 * bytes read. LogFileRefusal turns that look into a message, or an empty string, judging the line
 * with the predicate it is given, which for the debug log is IsDebugLogLine.
 */
#include "app/log_file.h"

#include <filesystem>

#include "app/file_bytes.h"
#include "app/utf8_path.h"

namespace tav {

namespace {

constexpr std::size_t kFirstLineLimit = 4096;

// False when the run would pass the text's end, so it never reads out of range.
bool Digits(const std::string& text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) return false;
    for (std::size_t i = at; i < at + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// "YYYY/MM/DD HH:MM:SS.mmm :" at position at.
bool TimestampAt(const std::string& t, std::size_t at) {
    // Each compare runs only after the Digits before it proved its position lies within the text,
    // so compare never gets a position past the end.
    return Digits(t, at, 4) && t.compare(at + 4, 1, "/") == 0 && Digits(t, at + 5, 2) &&
           t.compare(at + 7, 1, "/") == 0 && Digits(t, at + 8, 2) && t.compare(at + 10, 1, " ") == 0 &&
           Digits(t, at + 11, 2) && t.compare(at + 13, 1, ":") == 0 && Digits(t, at + 14, 2) &&
           t.compare(at + 16, 1, ":") == 0 && Digits(t, at + 17, 2) && t.compare(at + 19, 1, ".") == 0 &&
           Digits(t, at + 20, 3) && t.compare(at + 23, 2, " :") == 0;
}

}  // namespace

LogFileLook LookAtLogFile(const std::string& path) {
    LogFileLook look;
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(PathFromUtf8(path), ec);
    switch (status.type()) {
        case std::filesystem::file_type::not_found:
            return look;
        case std::filesystem::file_type::symlink:
            look.kind = LogFileLook::Link;
            return look;
        case std::filesystem::file_type::regular:
            look.kind = LogFileLook::Regular;
            break;
        default:
            // An error while reading the status gives Missing, which LogFileRefusal lets through;
            // folders, FIFOs and devices give Other.
            look.kind = ec ? LogFileLook::Missing : LogFileLook::Other;
            return look;
    }
    FileBytes bytes;
    if (!ReadRegularFile(path, kFirstLineLimit, bytes)) {
        look.unreadable = true;
        return look;
    }
    look.firstLine.assign(bytes.data.get(), bytes.size);
    // With no line feed, find gives npos and substr keeps all of the text.
    look.firstLine = look.firstLine.substr(0, look.firstLine.find('\n'));
    if (!look.firstLine.empty() && look.firstLine.back() == '\r') look.firstLine.pop_back();
    return look;
}

bool IsDebugLogLine(const std::string& line) {
    // A station's lines begin with their port ("COM3: ", "/dev/ttyUSB0: ").
    for (std::size_t at = 0; at < line.size() && at <= 256; ++at) {
        // Every start from 0 to 256 is tried, so the prefix before the timestamp may be up to 256
        // characters.
        if (TimestampAt(line, at)) return true;
    }
    return false;
}

// The result is empty, meaning usable, for a missing path, an unreadable regular file, an empty
// file or a first line that isLogLine takes.
std::string LogFileRefusal(const std::string& path, const std::string& what,
                           bool (*isLogLine)(const std::string& line)) {
    const LogFileLook look = LookAtLogFile(path);
    switch (look.kind) {
        case LogFileLook::Missing:
            return {};
        case LogFileLook::Link:
            return "the " + what + " " + path +
                   " is a symbolic link (a link is never followed): give the path of the log itself";
        case LogFileLook::Other:
            return "the " + what + " " + path +
                   " is not a regular file (a FIFO, device or folder): give the path of a plain file";
        case LogFileLook::Regular:
            break;
    }
    if (!look.unreadable && !look.firstLine.empty() && !isLogLine(look.firstLine))
        return "the file " + path + " is not a " + what + " (its first line is not one a " + what +
               " begins with): give a new file or a " + what + " written before";
    return {};
}

std::string DebugLogRefusal(const std::string& path) {
    return LogFileRefusal(path, "debug log", IsDebugLogLine);
}

}  // namespace tav
