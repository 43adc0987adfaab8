#pragma once
// What a technician reads from a write's trace: where the write stopped, each
// attempt the radio did not take and why, and the longest silences of the
// radio after the PC asked something of it. Read from the frames themselves,
// so it holds for a trace written by any version of this program.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "job/line_trace.h"
#include "job/trace_file.h"

namespace tav {

enum class TraceStage {
    NotOpened,      // the port never opened
    Synchronising,  // waiting for the radio's call
    Identifying,    // asking the radio for its product code
    Transfer,       // sending the blocks
    Verdict,        // every block taken: the checksum compared, write-complete sent
    Complete,       // the write finished
};

// "not-opened", "synchronising", "identifying", "transfer", "verdict", "complete".
const char* TraceStageName(TraceStage stage);

// One attempt the radio did not take.
struct TraceRetry {
    std::string what;    // "block 0002", "product request", "sync answer"
    int block = -1;      // the block's number, -1 for the others
    int attempt = 0;     // 1 for the first send in view
    std::string reason;  // "NAK (15)", "no answer", "echo mismatch at byte 12", ...
    std::int64_t micros = 0;
};

// A time the radio said nothing when it was expected to speak.
struct TraceSilence {
    std::string after;        // "block 0002", "product request", "sync answer", "opening the port"
    std::int64_t micros = 0;  // when it began
    std::int64_t length = 0;  // microseconds
    bool answered = false;    // the radio spoke at its end (else the PC gave up or the trace ended)
};

struct TraceSummary {
    TraceStage stage = TraceStage::NotOpened;
    std::string stoppedAt;               // in words: "block 0002 (3 of 6)"
    int lastBlock = -1;                  // the number of the last block frame sent
    int blockPosition = 0;               // its place among the blocks sent; 0 when left-out events hide it
    int blocks = 0;                      // the write's block count (header)
    std::vector<TraceRetry> retries;     // in order, at most kMaxTraceRetriesListed
    std::size_t retryCount = 0;          // all of them
    std::vector<TraceSilence> silences;  // the longest first, at most 3
    std::size_t events = 0;
    std::size_t leftOut = 0;  // events the recording left out
    bool hungUp = false;      // reads failed at the end: the line went away
    std::int64_t lengthMicros = 0;
};

inline constexpr std::size_t kMaxTraceRetriesListed = 200;

// Silences are measured from the estimated end of a request's echo, taking
// ten bit times a byte at the header's baud rate.
TraceSummary SummariseTrace(const TraceHeader& header, const std::vector<TraceEvent>& events);

}  // namespace tav
