#pragma once
// The WRITE command's steps up to the start of the worker, shared by every
// front end (the Qt window, the Win32 window, `tav-cli write` and `station`):
// load the file with the reader its extension calls for, build the blocks,
// give a HEX image its product code, look the product up, apply the product,
// cable and baud-rate rule, compare the file's checksum with the blocks' sum,
// and fill the job record. Plain data in, a decision out: the front end shows
// the message it is given and starts the write only when it is ready.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/run_mode.h"
#include "image/fw_file_info.h"
#include "job/write_job.h"
#include "protocol/write_host.h"
#include "protocol/write_state.h"

namespace tav {

// What the user chose for one write.
struct WriteRequest {
    std::string path;               // the firmware file; empty when no file is selected
    int portNumber = 1;             // the COM port to open
    std::string device;             // the device behind the port, where the front end knows it
    CableCode cableCode = NoCable;  // from the port's cable type (CableCodeFor), before the product rule
    int baudRate = 0;               // 0: no rate chosen; nothing happens
    RunMode runMode = Normal;
    bool hashFile = false;  // the write log wants the SHA-256 of the bytes loaded
};

// Why a write does not start.
enum class WriteStop {
    None,         // ready: start the write
    NoBaudRate,   // no baud rate chosen: nothing is shown
    CannotOpen,   // str::CannotOpen; the information pane is emptied
    FormatError,  // str::FormatError (also a file without blocks); the information pane is emptied
    BaudRule,     // str::Lc40BaudWarning or str::Lc20BaudWarning: the product needs 38400 bit/s on this cable
    CheckSum,     // "Error : 09": the file's checksum is not the blocks' sum
};

// A box the front end shows, owned by its main window (printed by the CLI).
struct WriteMessage {
    std::string text;
    Caption caption = Caption::Tav;
    Icon icon = Icon::Warning;
    DefaultButton defaultButton = DefaultButton::Ok;  // of a question
};

struct PreparedWrite {
    WriteStop stop = WriteStop::NoBaudRate;
    // Shown before the front end goes on or stops: the stop's text, or for a
    // ready write the supply-voltage notice (str::SupplyVoltageNotice) where it applies.
    std::optional<WriteMessage> message;
    int loadResult = kLoadOk;                    // the reader's result (0, -1, -2)
    ContainerFlag containerFile = NotYetLoaded;  // how the file was read
    std::uint16_t blocksSum = 0;                 // the 16-bit sum of every block's data bytes
    int progressRange = 1;  // the progress bar's upper end: the block count, 1 when there is none
    WriteJob job;           // complete when ready; its transfer record is the image's
    std::string device;     // the request's device
    std::string sha256;     // of the bytes loaded, when the request asked for it

    bool ready() const { return stop == WriteStop::None; }
    // A load failure empties the information pane.
    bool clearsPane() const { return stop == WriteStop::CannotOpen || stop == WriteStop::FormatError; }
};

// Runs the steps into `image` (the front end's image record, which the job
// refers to and which must stay in place for the whole write). The result
// carries the container flag the protocol needs; ArmWriteState hands it to
// the write that runs the job. The debugger-output lines of the block
// builder go to debugOutput.
PreparedWrite PrepareWrite(FWFileInfo& image, const WriteRequest& request,
                           const std::function<void(const std::string&)>& debugOutput = {});

// Sets up the state of the write that runs a ready preparation's job: how
// its image was read, and one stop bit for its line. A preparation that is
// not ready leaves the state as it is.
void ArmWriteState(WriteState& state, const PreparedWrite& prepared);

// The path of a listed file: the folder and the name; empty when no file is
// selected (never the folder itself).
std::string FirmwarePath(const std::string& folder, const std::string& name);

}  // namespace tav
