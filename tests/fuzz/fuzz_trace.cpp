// Fuzz target: the trace reader on any bytes, and the summary and the text of
// every trace it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "job/trace_file.h"
#include "job/trace_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const tav::TraceParse parse = tav::ParseTrace(text);
    if (parse.ok()) {
        (void)tav::SummariseTrace(parse.header, parse.events);
        (void)tav::FormatTrace(parse.header, parse.events);
    }
    return 0;
}
