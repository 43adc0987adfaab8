// tav-cli trace show FILE [--json]
// A failed write's trace as a technician reads it: the port, the adapter and
// the cable, where the write stopped, each attempt the radio did not take and
// why, the radio's longest silences, the result.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "app/shown_text.h"
#include "cli/commands.h"
#include "cli/console_print.h"
#include "cli/json_out.h"
#include "job/trace_file.h"
#include "job/trace_summary.h"

namespace tav::cli {

namespace {

// Reads one saved write trace, summarises it and prints the summary either as aligned text lines
// or as one JSON object. AddTraceCommand registers the "trace show" subcommand and binds FILE and
// --json into a TraceOptions object held by shared_ptr. The parse callback only stores an action;
// RunTraceShow runs later when that action is called. RunTraceShow reads the file, maps open and
// format failures to exit codes, passes the header and events to SummariseTrace, and hands the
// header and summary to PrintText or PrintJson.
struct TraceOptions {
    std::string file;
    bool json = false;
};

// Retries listed in the text; --json lists them all (up to kMaxTraceRetriesListed).
constexpr std::size_t kRetriesShown = 20;

// Divides microseconds by one million and formats with the given decimals, so 1234567 gives
// "1.234567" by default and "1.235" with 3 decimals; snprintf truncates anything past the 40-byte
// buffer.
std::string Seconds(std::int64_t micros, int decimals = 6) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*f", decimals, double(micros) / 1e6);
    return text;
}

// Accepts exactly 32 hex digits in either case; anything else, including the empty string, is
// rejected.
bool IsHex32(const std::string& text) {
    if (text.size() != 32) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// A product code as 32 hex digits, with its text when every byte is printable.
std::string ProductCodeText(const std::string& hex) {
    // Input that is not 32 hex digits is shown as bounded text of at most 64 characters and is not
    // decoded.
    if (!IsHex32(hex)) return ShownBounded(hex, 64);
    std::string text;
    // Each pair of digits is one byte, so 16 bytes are decoded; stoi cannot fail here because
    // IsHex32 already checked every digit.
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int value = std::stoi(hex.substr(i, 2), nullptr, 16);
        // One byte outside printable ASCII (0x20 to 0x7E) drops the text form entirely and returns
        // the bare hex.
        if (value < 0x20 || value > 0x7E) return hex;
        text += char(value);
    }
    return hex + " \"" + text + "\"";
}

std::string NumberOrNull(const std::string& text) {
    // Returns a raw JSON token: the digits only when the text is 1 to 9 decimal digits, which
    // keeps stol in range; "007" becomes "7", while "", "-1" or "12ms" become null.
    if (text.empty() || text.size() > 9) return "null";
    for (const char c : text)
        if (c < '0' || c > '9') return "null";
    return std::to_string(std::stol(text));
}

std::string Fact(const TraceHeader& header, const char* key) {
    const std::string value = header.Get(key);
    // An empty or missing header value shows as "-", so every text line always has a value.
    return value.empty() ? std::string("-") : ShownBounded(value);
}

void PrintText(const std::string& path, const TraceHeader& h, const TraceSummary& s) {
    // Labels are left-aligned in a 16-column field so values line up.
    const auto line = [](const char* label, const std::string& value) {
        ConsolePrintf("%-16s%s\n", label, value.c_str());
    };
    line("Trace:", ShownBounded(path));
    line("Result:", Fact(h, "result"));
    line("Error:", Fact(h, "error"));
    line("Stopped at:", s.stoppedAt);
    line("Started:", Fact(h, "started"));
    std::string port = Fact(h, "port");
    // The device is added only when it is present and differs from the port name.
    if (!h.Get("device").empty() && h.Get("device") != h.Get("port"))
        port += " (device " + Fact(h, "device") + ")";
    line("Port:", port);
    line("Adapter:", Fact(h, "adapter"));
    const std::string latency = h.Get("latency-timer");
    // "ms" is appended only when the latency timer is plain digits; otherwise the raw value, or
    // "-", is shown as it is.
    line("Latency timer:", NumberOrNull(latency) != "null" ? latency + " ms" : Fact(h, "latency-timer"));
    line("Cable:", Fact(h, "cable"));
    line("Baud:", Fact(h, "baud"));
    line("File:", Fact(h, "file"));
    line("SHA-256:", Fact(h, "sha256"));
    const std::string fileCode = h.Get("product-code"), radioCode = h.Get("radio-product-code");
    line("Product code:",
         fileCode.empty() ? std::string("- (a HEX file takes the radio's)") : ProductCodeText(fileCode));
    line("Radio reported:",
         radioCode.empty() ? std::string("- (no product code came)") : ProductCodeText(radioCode));
    line("Blocks:", Fact(h, "blocks"));
    if (!h.Get("record-id").empty()) line("Record:", Fact(h, "record-id"));
    if (s.retryCount == 0) {
        line("Retries:", "none");
    } else {
        line("Retries:", std::to_string(s.retryCount));
        // Stops at whichever is smaller, the stored retries or kRetriesShown, because retryCount
        // can count more retries than s.retries holds.
        for (std::size_t i = 0; i < s.retries.size() && i < kRetriesShown; ++i) {
            const TraceRetry& r = s.retries[i];
            ConsolePrintf("  +%s %s, attempt %d: %s\n", Seconds(r.micros).c_str(), r.what.c_str(), r.attempt,
                          r.reason.c_str());
        }
        // The remainder is measured from kRetriesShown, so 25 retries print 20 lines and "... and
        // 5 more".
        if (s.retryCount > kRetriesShown)
            ConsolePrintf("  ... and %zu more (--json lists them)\n", s.retryCount - kRetriesShown);
    }
    if (s.silences.empty()) {
        line("Silences:", "none");
    } else {
        ConsolePrintf("Longest silences of the radio:\n");
        for (const TraceSilence& q : s.silences)
            ConsolePrintf("  %s s after %s at +%s (%s)\n", Seconds(q.length, 3).c_str(), q.after.c_str(),
                          Seconds(q.micros).c_str(), q.answered ? "then it answered" : "no answer came");
    }
    if (s.hungUp)
        line("Line:", "it went away (reads failed to the end: the cable was pulled or the radio hung up)");
    // For example, 1500 events over 12345678 micros read "1500 in 12.346 s".
    std::string events = std::to_string(s.events) + " in " + Seconds(s.lengthMicros, 3) + " s";
    if (s.leftOut > 0)
        events += ", " + std::to_string(s.leftOut) + " left out between the first and the last";
    line("Events:", events);
}

void PrintJson(const std::string& path, const TraceHeader& h, const TraceSummary& s) {
    // Empty header values become JSON null; anything else is quoted by JsonString.
    const auto text = [&h](const char* key) {
        return h.Get(key).empty() ? std::string("null") : JsonString(h.Get(key));
    };
    // Product codes go out only as 32 hex digits, undecoded; any other value becomes null rather
    // than text.
    const auto code = [&h](const char* key) {
        return IsHex32(h.Get(key)) ? JsonString(h.Get(key)) : std::string("null");
    };
    std::string retries = "[";
    for (const TraceRetry& r : s.retries) {
        JsonObject o;
        o.Add("what", r.what)
            .AddRaw("block", r.block >= 0 ? std::to_string(r.block) : "null")
            .Add("attempt", r.attempt)
            .Add("reason", r.reason)
            .AddRaw("at", Seconds(r.micros));
        // A comma is added only once the array holds more than its opening bracket, so the first
        // element has none.
        retries += (retries.size() > 1 ? ", " : "") + o.str();
    }
    retries += "]";
    std::string silences = "[";
    for (const TraceSilence& q : s.silences) {
        JsonObject o;
        o.Add("after", q.after)
            .AddRaw("at", Seconds(q.micros))
            .AddRaw("seconds", Seconds(q.length))
            .Add("answered", q.answered);
        silences += (silences.size() > 1 ? ", " : "") + o.str();
    }
    silences += "]";
    JsonObject o;
    o.Add("trace", path)
        .AddRaw("started", text("started"))
        .AddRaw("port", text("port"))
        .AddRaw("device", text("device"))
        .AddRaw("adapter", text("adapter"))
        .AddRaw("latencyTimer", NumberOrNull(h.Get("latency-timer")))
        .AddRaw("cable", text("cable"))
        .AddRaw("baud", NumberOrNull(h.Get("baud")))
        .AddRaw("file", text("file"))
        .AddRaw("sha256", text("sha256"))
        .AddRaw("productCode", code("product-code"))
        .AddRaw("radioProductCode", code("radio-product-code"))
        .AddRaw("blocks", NumberOrNull(h.Get("blocks")))
        .AddRaw("result", text("result"))
        .AddRaw("error", NumberOrNull(h.Get("error")))
        .AddRaw("recordId", h.Get("record-id").empty() ? "null" : JsonString(h.Get("record-id")))
        .AddRaw("tavVersion", text("tav-version"))
        .Add("stage", TraceStageName(s.stage))
        .Add("stoppedAt", s.stoppedAt)
        .AddRaw("block", s.lastBlock >= 0 ? std::to_string(s.lastBlock) : "null")
        .AddRaw("blockPosition", s.blockPosition > 0 ? std::to_string(s.blockPosition) : "null")
        .Add("retryCount", static_cast<long long>(s.retryCount))
        .AddRaw("retries", retries)
        .AddRaw("silences", silences)
        .Add("hungUp", s.hungUp)
        .Add("events", static_cast<long long>(s.events))
        .Add("leftOut", static_cast<long long>(s.leftOut))
        .AddRaw("seconds", Seconds(s.lengthMicros));
    std::cout << o.str() << std::endl;
}

int RunTraceShow(const TraceOptions& o) {
    const TraceFile file = ReadTraceFile(o.file);
    // An unopenable file is reported separately from a file that opened but did not read as a
    // trace.
    if (file.status == TraceFile::Status::CannotOpen) {
        std::cerr << "Cannot open the trace: " << file.trace.error << ".\n";
        return kExitCannotOpen;
    }
    // Every status other than Read counts as a format failure, with the reader's error text on
    // stderr.
    if (file.status != TraceFile::Status::Read) {
        std::cerr << "Not a trace: " << ShownBounded(o.file) << ": " << file.trace.error << ".\n";
        return kExitFormat;
    }
    const TraceSummary summary = SummariseTrace(file.trace.header, file.trace.events);
    if (o.json)
        PrintJson(o.file, file.trace.header, summary);
    else
        PrintText(o.file, file.trace.header, summary);
    // Output is flushed before the exit code is returned, so a caller reading stdout sees all of
    // it.
    std::cout.flush();
    return kExitOk;
}

}  // namespace

void AddTraceCommand(CLI::App& app, Action& action) {
    // The options live in a shared_ptr because the stored action runs after this function returns
    // and still needs them.
    auto o = std::make_shared<TraceOptions>();
    CLI::App* cmd = app.add_subcommand("trace", "A failed write's line trace (write --trace-dir saves them)");
    // A bare "trace" with no subcommand is a parse error.
    cmd->require_subcommand(1);
    CLI::App* show = cmd->add_subcommand("show", "Summarise a trace: where the write stopped and why");
    show->footer(
        "Exit status: 0 shown; 65 the file is not a trace (the reason is on stderr); 66 it cannot be "
        "opened.\n"
        "radio-sim --replay FILE plays the trace's radio back, so the same write can be run on a desk.");
    show->add_option("FILE", o->file, "The trace file (*.trace.txt)")->required();
    show->add_flag("--json", o->json, "Print one JSON object and nothing else on standard output");
    // Parsing only installs the action; the caller must invoke it, and the captured action
    // reference must outlive parsing.
    show->callback([&action, o] { action = [o] { return RunTraceShow(*o); }; });
}

}  // namespace tav::cli
