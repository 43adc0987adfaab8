#pragma once
// The worker thread of a write: waits for the Writing prompt, runs the
// protocol and ends the write through its run (job/write_run.h).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/run_mode.h"
#include "job/line_trace.h"
#include "job/write_job.h"
#include "job/write_run.h"
#include "protocol/clock.h"
#include "protocol/ecom_command.h"
#include "protocol/error_kind.h"
#include "protocol/write_host.h"
#include "serial/comm_device.h"

namespace tav {

// What one write came to: the protocol's outcome as it returned it (a
// write that never ran keeps its defaults: failed, no error), and what the
// write's end added to it.
struct WriteThreadOutcome : ProtocolOutcome {
    bool promptShown = false;    // false: the prompt never got its window; nothing was sent
    bool quitRequested = false;  // a quit was confirmed: the front end ends the program
    // What went over the line, from the port's opening to its closing
    // (job/write_trace.h tells whether the write keeps it).
    std::shared_ptr<const LineTrace> trace;
};

// How long the worker waits for the prompt's window before it gives the
// write up (result 0, nothing sent).
inline constexpr unsigned kPromptWaitMs = 10000;

// Runs the protocol of one write on `port` and tells the run's host what
// came of it: the prompt goes when the radio answers, another product's code
// is asked about in Manufacturing, the error's box with its detail or the
// verdict is shown, and the progress goes back to 0 after a transfer.
ProtocolOutcome RunReportedWrite(CommPort& port, Clock& clock, WriteRun& run, RunMode runMode,
                                 TransferRecord& transfer);

// Runs one write on the calling thread with the write's own state.
// The run's Finish tells the host WriteFinished(result) once at the end of
// every write whatever happened (the front end enables its controls and
// re-arms its folder timer there), with a pending cancel cleared and the
// result in state.lastResult already. Every call on `device` is recorded in
// the outcome's trace, timed on `clock`; deviceName is what its opening names
// (the port's number when empty).
WriteThreadOutcome WriteThread(const WriteJob& job, WriteRun& run, CommDevice& device, Clock& clock,
                               RunMode runMode, const std::string& deviceName = {});
// The same with a run of its own, the prompt up from the start.
WriteThreadOutcome WriteThread(const WriteJob& job, WriteState& state, WriteHost& host, CommDevice& device,
                               Clock& clock, RunMode runMode, const std::string& deviceName = {});

// One write on the platform's serial device behind `device` (the port the
// job names when `device` is empty), with the steady clock. The body of the
// window's worker and of `tav-cli write`.
WriteThreadOutcome RunWriteOnDevice(const WriteJob& job, WriteRun& run, const std::string& device,
                                    RunMode runMode);

}  // namespace tav
