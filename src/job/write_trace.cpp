/*
 * Decides whether a finished write keeps its line trace and, when it does, builds and saves the
 * trace file: a header of facts about the write, its port and the port's adapter, followed by the
 * recorded events. KeepWriteTrace drives it. It checks KeepsTrace, reads the adapter from the
 * system at that moment, builds the header through MakeTraceHeader, joins it with the events in
 * WriteTraceText and saves the text under a stem from TraceNameStem. TraceNotice turns the
 * resulting KeptTrace into the one line the user is shown.
 */
#include "job/write_trace.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/hex_encode.h"
#include "app/local_time.h"
#include "app/shown_text.h"
#include "build_version.h"
#include "job/trace_folder.h"
#include "ports/port_sources.h"
#include "records/write_log.h"

namespace tav {

namespace {

// Found FTDI 0403:6001 with driver ftdi_sio reads "FTDI (USB 0403:6001), driver ftdi_sio". A
// missing family reads "unknown chip", and the USB strings, serial and driver are each added only
// when non-empty.
std::string AdapterText(const AdapterInfo& adapter) {
    if (!adapter.found) return "none known";
    std::string text = (adapter.chipFamily.empty() ? std::string("unknown chip") : adapter.chipFamily) +
                       " (USB " + adapter.vendorId + ":" + adapter.productId + ")";
    const std::string strings =
        adapter.manufacturer.empty() ? adapter.product : adapter.manufacturer + " " + adapter.product;
    if (!strings.empty()) text += ", \"" + strings + "\"";
    if (!adapter.serialNumber.empty()) text += ", serial " + adapter.serialNumber;
    if (!adapter.driver.empty()) text += ", driver " + adapter.driver;
    return text;
}

}  // namespace

bool KeepsTrace(const WriteThreadOutcome& outcome) {
    // A trace whose port never opened holds nothing of the line worth keeping.
    if (!outcome.trace || !outcome.trace->PortOpened()) return false;
    // This check comes before transferStopped, so a finished write keeps nothing even if a stopped
    // transfer is also reported.
    if (outcome.result == WriteResult::Finished) return false;
    if (outcome.transferStopped) return true;
    const int error = VerdictOf(outcome).error;
    // Only errors 1 to 99 count, so 0 (no error) and 130 (cancelled while the radio was awaited)
    // keep no trace.
    return error > 0 && error < 100;
}

int LatencyTimerOf(const std::vector<TraceEvent>& events) {
    int ms = -1;
    for (const TraceEvent& e : events) {
        // Only latency-timer events reading "read N" count, and a later valid one replaces an
        // earlier one: "read 16" then "read 1" gives 1. Unparsable or negative values are skipped.
        if (e.kind != TraceEventKind::LatencyTimer || e.text.rfind("read ", 0) != 0) continue;
        int value = 0;
        if (std::sscanf(e.text.c_str() + 5, "%d", &value) == 1 && value >= 0) ms = value;
    }
    return ms;
}

TraceHeader MakeTraceHeader(const WriteFacts& facts, const WriteThreadOutcome& outcome,
                            const WriteVerdict& verdict, const AdapterInfo* adapter,
                            const std::string& recordId, std::chrono::system_clock::time_point started) {
    TraceHeader h;
    h.Set("tav-version", TAV_VERSION_TEXT);
    h.Set("started", Iso8601Local(started));
    h.Set("port", facts.port);
    h.Set("device", facts.device);
    h.Set("adapter", adapter != nullptr ? AdapterText(*adapter) : std::string("not asked"));
    // What the trace itself read wins. The adapter's stored value is used only when the trace read
    // none, and when neither has one the header says "none".
    int latency = outcome.trace ? LatencyTimerOf(outcome.trace->Events()) : -1;
    if (latency < 0 && adapter != nullptr) latency = adapter->latencyTimerMs;
    h.Set("latency-timer", latency < 0 ? std::string("none") : std::to_string(latency));
    h.Set("cable", CableName(facts.cable));
    h.Set("baud", std::to_string(facts.baud));
    h.Set("file", WriteLogFilePath(facts.file));
    h.Set("sha256", facts.sha256);
    h.Set("product-code", facts.productCode);
    if (outcome.radioProductCode) {
        const auto& code = *outcome.radioProductCode;
        h.Set("radio-product-code", HexEncode(code.data(), code.size(), HexCase::Lower));
    } else {
        // The key is written empty rather than left out when the radio gave no code.
        h.Set("radio-product-code", "");
    }
    h.Set("blocks", std::to_string(facts.blocks));
    h.Set("result", WriteLogOneLine(verdict.text));
    h.Set("error", std::to_string(verdict.error));
    h.Set("record-id", recordId);
    return h;
}

std::string WriteTraceText(const TraceHeader& header, const LineTrace& trace) {
    return FormatTrace(header, trace.Events());
}

std::string TraceNameStem(std::chrono::system_clock::time_point started, const std::string& port) {
    const std::time_t t = std::chrono::system_clock::to_time_t(started);
    std::tm local{};
    char stamp[32] = "00000000-000000";
    // When local time cannot be had, the zero stamp stays, so the stem keeps its shape.
    if (LocalTime(t, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    // The port's own name: COM7, ttyUSB0, pts3 for /dev/pts/3.
    std::string name = port;
    // "/dev/pts/3" loses "/dev/" and then its slashes, giving "pts3". Any other path keeps what
    // follows its last slash or backslash, so "\\.\COM7" gives "COM7".
    if (name.rfind("/dev/", 0) == 0) {
        name.erase(0, 5);
        name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
    } else if (const std::size_t slash = name.find_last_of("/\\"); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    // An empty port name leaves the stem as the stamp alone.
    return name.empty() ? std::string(stamp) : std::string(stamp) + "-" + name;
}

KeptTrace KeepWriteTrace(const std::string& folder, const WriteFacts& facts,
                         const WriteThreadOutcome& outcome, int portNumber, const std::string& recordId,
                         std::chrono::system_clock::time_point started) {
    KeptTrace kept;
    // All fields stay empty here, which TraceNotice reads as nothing to tell.
    if (!KeepsTrace(outcome)) return kept;
    // What the system tells of the port's adapter now.
    const auto sources = MakeSystemPortSources();
    // The adapter is read when the trace is saved, after the write has ended.
    const AdapterInfo adapter = ReadPortAdapter(*sources, portNumber, facts.device);
    const TraceHeader header =
        MakeTraceHeader(facts, outcome, VerdictOf(outcome), &adapter, recordId, started);
    // The text is set before saving, so a failed save still leaves it for the write's record next
    // to the error.
    kept.text = WriteTraceText(header, *outcome.trace);
    const SavedTrace saved = SaveTrace(folder, TraceNameStem(started, facts.port), kept.text);
    kept.path = saved.path;
    kept.error = saved.error;
    return kept;
}

std::string TraceNotice(const KeptTrace& trace) {
    if (trace.text.empty()) return {};
    // A save error is reported instead of any path.
    if (!trace.error.empty()) return "The line's trace of this write was not saved: " + trace.error + ".";
    return "The line's trace of this write: " + ShownBounded(trace.path);
}

}  // namespace tav
