#pragma once
// What is said of a write after it has ended: its verdict for the write log
// and the exit status, and the write log's row.
#include <chrono>
#include <string>

#include "job/write_job.h"
#include "job/write_thread.h"
#include "records/write_log.h"

namespace tav {

struct WriteVerdict {
    std::string text;  // "Writing Complete.", the error text shown, or "Cancelled"
    int error = 0;     // 0 written; NN of "Error : NN"; 130 stopped or cancelled
};

// A finished write is "Writing Complete."; a write that showed an
// "Error : NN" box is that box's text and NN; any other end (a cancel, a quit,
// a stop before the transfer) is "Cancelled" and 130.
WriteVerdict VerdictOf(const WriteThreadOutcome& outcome);

// lc20, lc40, lc40s or lc60: the cable a port has, as a user names it.
const char* CableName(CableCode cable);

// What the front end knows of a write, for its log row.
struct WriteFacts {
    std::string port;           // as the user named it
    std::string device;         // the device opened
    CableCode cable = NoCable;  // the port's cable (before the product rule)
    int baud = 0;
    std::string file;         // as given
    std::string sha256;       // of the file's bytes
    std::string productName;  // from a container header
    std::string firmVersion;
    int blocks = 0;
    unsigned checkSum = 0;  // the file's
};

WriteLogRow MakeWriteLogRow(const WriteFacts& facts, std::chrono::system_clock::time_point start,
                            std::chrono::system_clock::time_point end, const WriteThreadOutcome& outcome);

}  // namespace tav
