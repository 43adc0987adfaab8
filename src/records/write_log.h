#pragma once
// The write log: one CSV row per write (RFC 4180, header row first), for a
// service bench or a production line to tell what went into which radio.
// Each row is appended under an exclusive file lock and flushed to disk
// before the call returns, so rows of several processes sharing one file never
// mix and a crash loses no row that was reported.
#include <chrono>
#include <string>
#include <string_view>

#include "records/records_error.h"

namespace tav {

inline constexpr const char* kWriteLogHeader =
    "start,end,seconds,host,port,device,cable,baud,file,sha256,product_name,firm_version,product_code,blocks,"
    "checksum,result,error,unit,signature,key_id,trace";

// The result text of a write that a stop request ended.
inline constexpr const char* kWriteLogCancelled = "Cancelled";
// The result text of a write that finished.
inline constexpr const char* kWriteLogComplete = "Writing Complete.";

struct WriteLogRow {
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
    std::string host;
    std::string port;    // as the user named it: COM7 or a device path
    std::string device;  // the device opened
    std::string cable;   // lc20, lc40, lc40s or lc60
    int baud = 0;
    std::string file;         // the absolute path (WriteLogFilePath of the name as given)
    std::string sha256;       // of the file's bytes, lower-case hex
    std::string productName;  // from a container header; empty for a HEX file
    std::string firmVersion;  // likewise
    std::string productCode;  // what the radio reported, 32 lower-case hex digits; empty if none came
    int blocks = 0;
    unsigned checkSum = 0;  // the file's, shown as four upper-case hex digits
    std::string result;     // "Writing Complete.", the error text shown, or "Cancelled"; the log
                            // holds it on one line
    int error = 0;          // 0 finished; the "Error : NN" number; 130 for a stop
    std::string unit;       // the radio's identity as typed or scanned; empty if none was given
    std::string signature;  // the file's signature: trusted, untrusted, invalid, unsigned; empty when
                            // the policy was off
    std::string keyId;      // the key ID the signature names, as minisign prints it
    std::string trace;      // the absolute path of the failed write's trace; empty when none was kept
};

// One field, quoted when it holds a comma, a quote, CR or LF (quotes doubled).
std::string CsvField(std::string_view text);

// The file as the log and the records name it: its absolute path, made
// absolute against the current folder by the process that wrote it (a
// record read back elsewhere keeps it); the name as given if that cannot be
// done.
std::string WriteLogFilePath(const std::string& file);

// A text of several lines on one line, its lines joined by " / " (a CR LF
// counts as one break), so that every row of the log is one line for grep.
std::string WriteLogOneLine(std::string_view text);

// The row's fields in header order, ending in CR LF. Control characters in a
// field (a header text, a unit typed or scanned) are shown escaped (ShownText).
std::string FormatWriteLogRow(const WriteLogRow& row);

// ISO 8601 local time with its UTC offset: 2026-12-16T15:40:07+01:00.
std::string Iso8601Local(std::chrono::system_clock::time_point time);

// Appends the row (the header row first when the file is new or empty) under
// an exclusive lock and flushes it to disk. No error on success, else why the
// row could not be written (FileAccess, FileRefused).
RecordsError AppendWriteLogRow(const std::string& path, const WriteLogRow& row);

// Makes sure the log can be appended to, and starts a new or empty one with
// its header row (WriteLogRefusal first). Called before a write starts, so a bad path never costs a
// radio write. No error when it can, else why not.
RecordsError PrepareWriteLog(const std::string& path);

// Why the path must not take the log's rows (FileRefused; no error when it
// may): a link, not a plain file, or a file with text whose first line is not
// the log's header. PrepareWriteLog says it.
RecordsError WriteLogRefusal(const std::string& path);

// Platform functions (write_log_posix.cpp, write_log_win32.cpp).
// Appends text to the file at path under an exclusive lock held across the
// whole append; when the file is empty under that lock, firstLine goes before
// the text. Flushed to disk before the lock is let go. Refuses anything that
// is not a regular file (FileRefused). No error on success.
RecordsError AppendLocked(const std::string& path, std::string_view firstLine, std::string_view text);
// The computer's name.
std::string HostName();

}  // namespace tav
