#pragma once
// What a write leaves of its line trace: whether its end keeps the trace, and
// the facts the trace file's header names.
#include <chrono>
#include <string>
#include <vector>

#include "job/line_trace.h"
#include "job/trace_file.h"
#include "job/write_report.h"
#include "job/write_thread.h"
#include "ports/adapter_info.h"

namespace tav {

// A write's trace is kept when the port opened and the write failed: any
// numbered error, or a cancel or quit that stopped the block transfer. A good
// write keeps none, nor does a cancel while the radio was awaited, nor a
// write whose port never opened.
bool KeepsTrace(const WriteThreadOutcome& outcome);

// The header of a write's trace: tav-version, started, port, device,
// adapter, latency-timer, cable, baud, file, sha256, product-code (the
// file's), radio-product-code, blocks, result (on one line), error (its
// number, 0 none, 130 cancelled), record-id. adapter: what the system told of
// the port's USB adapter, null when nothing was asked.
TraceHeader MakeTraceHeader(const WriteFacts& facts, const WriteThreadOutcome& outcome,
                            const WriteVerdict& verdict, const AdapterInfo* adapter,
                            const std::string& recordId, std::chrono::system_clock::time_point started);

// The whole text of a write's trace file.
std::string WriteTraceText(const TraceHeader& header, const LineTrace& trace);

// The latency timer the trace read last, -1 when it read none.
int LatencyTimerOf(const std::vector<TraceEvent>& events);

// A file name stem for a write's trace: its local start time and its port,
// "20261216-154007-COM7" ("...-ttyUSB0" for /dev/ttyUSB0).
std::string TraceNameStem(std::chrono::system_clock::time_point started, const std::string& port);

// A failed write's trace as it was kept: its file, and its text for the
// write's record.
struct KeptTrace {
    std::string path;   // the saved file, absolute; empty when none was saved
    std::string text;   // the trace's text; empty when the write keeps none
    std::string error;  // why it could not be saved; empty when it was, or none was due
};

// Saves the trace of a write that keeps one (KeepsTrace) in `folder`, its
// header naming the adapter the system tells of for portNumber and the record
// it goes with; nothing for any other write.
KeptTrace KeepWriteTrace(const std::string& folder, const WriteFacts& facts,
                         const WriteThreadOutcome& outcome, int portNumber, const std::string& recordId,
                         std::chrono::system_clock::time_point started);

// Where a kept trace is, or why it is not; empty when the write kept none.
std::string TraceNotice(const KeptTrace& trace);

}  // namespace tav
