#pragma once
// What is said of a write after it has ended: the box of a numbered error or
// the verdict, the verdict for the write log and the exit status, and the
// write log's row.
#include <chrono>
#include <string>

#include "image/fw_file_info.h"
#include "job/write_job.h"
#include "job/write_preparation.h"
#include "job/write_run.h"
#include "job/write_thread.h"
#include "records/write_log.h"

namespace tav {

struct WriteVerdict {
    std::string text;  // "Writing Complete.", the error text shown, or "Cancelled"
    int error = 0;     // 0 written; NN of "Error : NN"; 130 stopped or cancelled
};

// A finished write is "Writing Complete."; a write that ended on an
// "Error : NN" box is that box's text and NN; any other end (a cancel, a quit,
// a stop before the transfer) is "Cancelled" and 130.
WriteVerdict VerdictOf(const WriteThreadOutcome& outcome);

// Shows how the protocol's write ended, through its run: a numbered error's
// box with why it happened and what to do (WriteRun::ShowError), a stopped
// wait answered (WriteRun::WaitStopped: no box), or with compared checksums
// the verdict's box. After a transfer the progress goes back to 0.
// portNumber: the COM number the error 01 names.
void ShowProtocolEnd(const ProtocolOutcome& outcome, int portNumber, WriteRun& run);

// The text of a numbered error's box in a window: the error's own text, then,
// after a blank line, why it happened and what to do (when there is a word to
// say). One box, so the reason is read with the error and never alone.
std::string ErrorBoxText(const std::string& errorText, const std::string& detail);

// The question before the program ends during a write: its own words first,
// then that the radio will not hold a complete firmware.
std::string QuitDuringWriteText();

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
    std::string productCode;  // the file's, 32 lower-case hex digits; empty for a HEX file
    int blocks = 0;
    unsigned checkSum = 0;  // the file's
    std::string signature;  // the signature check's status name; empty when not checked
    std::string keyId;      // the key ID the signature names
};

// The file's part of a write's facts, and the device prepared: everything but
// the port's name and its cable, which the front end names. The hash is of
// the bytes the preparation loaded.
WriteFacts WriteFactsOf(const std::string& file, int baud, const FWFileInfo& image,
                        const PreparedWrite& prepared);

WriteLogRow MakeWriteLogRow(const WriteFacts& facts, std::chrono::system_clock::time_point start,
                            std::chrono::system_clock::time_point end, const WriteThreadOutcome& outcome);

}  // namespace tav
