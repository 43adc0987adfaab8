#pragma once
// The files the program appends its logs to, as the user names them: a
// link is never followed (a link planted in a shared folder must not make a
// log row land in another file), only a plain file is used, and a file that
// is already there must be a log of the same kind. A log the program makes
// is readable by every user and writable by its owner only (0644), whatever
// the umask.
#include <cstdio>
#include <string>

namespace tav {

// What is at a log's path now.
struct LogFileLook {
    enum Kind { Missing, Regular, Link, Other };
    Kind kind = Missing;
    std::string firstLine;    // of a regular file, without its line end (at most 4 KiB read)
    bool unreadable = false;  // a regular file whose first line could not be read
};

LogFileLook LookAtLogFile(const std::string& path);

// Why a log of the kind named by `what` ("write log") must not be appended to
// at path, to go after "cannot be used: " (empty when it may): a link, not a
// plain file, or a file with text whose first line isLogLine does not take.
std::string LogFileRefusal(const std::string& path, const std::string& what,
                           bool (*isLogLine)(const std::string& line));

// LogFileRefusal for the debug log (IsDebugLogLine).
std::string DebugLogRefusal(const std::string& path);

// Whether a line is one the debug log writes: a timestamp
// "YYYY/MM/DD HH:MM:SS.mmm :", after a port's prefix for a station's lines.
bool IsDebugLogLine(const std::string& line);

// Platform function (log_file_posix.cpp, log_file_win32.cpp). Opens the log
// for appending without following a link and without waiting on a FIFO; a
// new file is made 0644. Null when it cannot be opened or is not a plain file.
std::FILE* OpenLogForAppend(const std::string& path);

}  // namespace tav
