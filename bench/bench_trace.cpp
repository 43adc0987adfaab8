// bench_trace: what the flight recorder costs a write. Every write records
// its line, so its cost is paid on every write, good or bad.
//
// A full write of N blocks (540 by default) runs the real protocol against an
// instant radio in memory (echo, ACK, product reply), on a virtual clock so
// that no wait of the protocol counts: what remains is the processor time of
// the write's own code. It runs with the port's device bare and with the
// recording device over it (timed on the steady clock, as in a real write),
// alternately, several times; the report gives the processor time and wall
// time of each, the difference per write and per byte on the line, the heap
// allocations each write made, and the cost of turning a trace into its
// text file (paid only when a write fails).
//
// Usage: bench_trace [--blocks N] [--rounds R]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "job/line_trace.h"
#include "job/trace_file.h"
#include "job/write_thread.h"
#include "protocol/ecom_protocol.h"
#include "virtual_clock.h"

// Heap allocations of this program, counted.
namespace {
std::atomic<long long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace tav;

// A radio boot loader that answers at once: it calls after every purge until
// it is answered, echoes every byte, acknowledges block frames and the
// write-complete command, and answers the product request.
class InstantRadio final : public CommDevice {
  public:
    explicit InstantRadio(const std::array<std::uint8_t, 17>& productCode) {
        // The reply: opcode, length 00 11, the code, the sum of all before it.
        m_reply[0] = ecom::kProductAddressOpcode;
        m_reply[2] = 0x11;
        std::copy(productCode.begin(), productCode.begin() + 16, m_reply.begin() + 3);
        unsigned sum = 0;
        for (int i = 0; i < 19; ++i) sum += m_reply[std::size_t(i)];
        m_reply[19] = std::uint8_t(sum);
    }
    bool Open(int) override {
        m_open = true;
        m_synced = false;
        return true;
    }
    bool Close() override {
        m_open = false;
        return true;
    }
    bool IsOpen() const override { return m_open; }
    bool SetupQueues(std::uint32_t, std::uint32_t) override { return true; }
    bool GetLineState(LineState& state) override {
        state = m_line;
        return true;
    }
    bool SetLineState(const LineState& state) override {
        m_line = state;
        return true;
    }
    bool SetEventMask(std::uint32_t) override { return true; }
    bool SetTimeouts(const CommTimeouts&) override { return true; }
    bool Purge(unsigned flags) override {
        if (flags & kPurgeRxClear) m_rx.clear();
        if ((flags & kPurgeRxClear) && !m_synced) m_rx.push_back(ecom::kSyncByte);
        return true;
    }
    bool Escape(EscapeCode) override { return true; }
    ByteRead ReadByte(std::uint8_t* dest) override {
        if (m_rx.empty()) return {ByteRead::Status::Waited, 0};
        *dest = m_rx.front();
        m_rx.pop_front();
        return {ByteRead::Status::Immediate, 1};
    }
    int Write(const std::uint8_t* data, int n) override {
        m_rx.insert(m_rx.end(), data, data + n);
        if (n == 1 && data[0] == ecom::kSyncAnswer) m_synced = true;
        if (n == ecom::kBlockFrameSize && data[0] == ecom::kBlockOpcode) m_rx.push_back(ecom::kAck);
        if (n == ecom::kCommandSize && data[0] == ecom::kProductAddressOpcode)
            m_rx.insert(m_rx.end(), m_reply.begin(), m_reply.end());
        if (n == ecom::kCommandSize && data[0] == ecom::kWriteCompleteOpcode) m_rx.push_back(ecom::kAck);
        return n;
    }

  private:
    bool m_open = false;
    bool m_synced = false;
    LineState m_line;
    std::deque<std::uint8_t> m_rx;
    std::array<std::uint8_t, ecom::kProductReplySize> m_reply{};
};

class QuietHost final : public WriteHost {
  public:
    bool WritingPromptShown() override { return true; }
    bool CloseWritingPrompt() override { return false; }
    void SetProgress(int) override {}
    void ShowMessage(const std::string&, Caption, Icon) override {}
    bool AskOkCancel(const std::string&, Caption, Icon) override { return false; }
    void WriteFinished(WriteResult) override {}
    void DebugOutput(const std::string&) override {}
};

struct Run {
    double cpuMs = 0;
    double wallMs = 0;
    long long allocations = 0;
    bool finished = false;
    std::size_t events = 0;
    std::size_t leftOut = 0;
    std::string text;  // the trace's file text (recorded runs)
};

Run OneWrite(TransferRecord& transfer, bool record, bool format) {
    test::VirtualClock clock;
    SteadyClock steady;
    InstantRadio radio(transfer.productCode);
    QuietHost host;
    OwnedWriteState own;
    own.containerFile = ReadAsContainer;
    WriteState state = own.Bind();
    LineTrace trace;
    RecordingCommDevice recorder(radio, steady, trace, "/dev/ttyUSB0");
    CommDevice& device = record ? static_cast<CommDevice&>(recorder) : radio;
    const PortSettings settings{3, 38400, NoCable};

    Run run;
    const long long allocationsBefore = g_allocations.load();
    const std::clock_t cpu0 = std::clock();
    const auto wall0 = std::chrono::steady_clock::now();
    {
        WriteRun writeRun(host, state);
        WriteRunEvents events(writeRun, clock, 0);
        WritePort port(device, settings, clock, state.stopBits, state.log,
                       [&events](const std::string& text) { events.DebugOutput(text); });
        run.finished =
            RunReportedWrite(port, clock, writeRun, Normal, transfer).result == WriteResult::Finished;
    }
    run.cpuMs = double(std::clock() - cpu0) * 1000.0 / CLOCKS_PER_SEC;
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall0).count();
    run.allocations = g_allocations.load() - allocationsBefore;
    if (record) {
        const std::vector<TraceEvent> events = trace.Events();
        run.events = events.size();
        run.leftOut = trace.LeftOut();
        if (format) run.text = FormatTrace(TraceHeader(), events);
    }
    return run;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int blocks = 540;
    int rounds = 15;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--blocks") == 0) blocks = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    }
    TransferRecord transfer;
    transfer.productCode.fill('A');
    transfer.productCode[16] = 0;
    for (int i = 0; i < blocks; ++i) {
        FirmBlock block;
        for (std::size_t k = 0; k < block.blockData.size(); ++k)
            block.blockData[k] = std::uint8_t(i * 31 + k);
        block.blockNo = i;
        transfer.blocks.push_back(block);
    }
    transfer.checkSum = BlocksCheckSum(transfer);
    // Bytes on the line of one write: each frame, its echo and the answer.
    const double lineBytes = double(blocks) * (2.0 * ecom::kBlockFrameSize + 1);

    OneWrite(transfer, false, false);  // warm-up
    OneWrite(transfer, true, false);
    std::vector<double> bareCpu, bareWall, recCpu, recWall;
    long long bareAllocations = 0, recAllocations = 0;
    Run last;
    for (int r = 0; r < rounds; ++r) {
        const Run bare = OneWrite(transfer, false, false);
        const Run rec = OneWrite(transfer, true, r + 1 == rounds);
        if (!bare.finished || !rec.finished) {
            std::fprintf(stderr, "bench_trace: a write did not finish\n");
            return 1;
        }
        bareCpu.push_back(bare.cpuMs);
        bareWall.push_back(bare.wallMs);
        recCpu.push_back(rec.cpuMs);
        recWall.push_back(rec.wallMs);
        bareAllocations = bare.allocations;
        recAllocations = rec.allocations;
        if (r + 1 == rounds) last = rec;
    }
    const double cpuBare = Median(bareCpu), cpuRec = Median(recCpu);
    const double wallBare = Median(bareWall), wallRec = Median(recWall);
    std::printf("write of %d blocks (%.0f bytes on the line), median of %d rounds each:\n", blocks, lineBytes,
                rounds);
    std::printf("  bare device:      processor %.2f ms, wall %.2f ms, %lld heap allocations\n", cpuBare,
                wallBare, bareAllocations);
    std::printf("  recording device: processor %.2f ms, wall %.2f ms, %lld heap allocations\n", cpuRec,
                wallRec, recAllocations);
    std::printf(
        "  recorder: %+.2f ms processor (%+.1f ns per byte on the line), %+.2f ms wall, %+lld allocations "
        "per write\n",
        cpuRec - cpuBare, (cpuRec - cpuBare) * 1e6 / lineBytes, wallRec - wallBare,
        recAllocations - bareAllocations);
    std::printf("  trace kept: %zu events (%zu left out between head and tail), %zu bytes as text\n",
                last.events, last.leftOut, last.text.size());

    // The text of a full trace, made only when a write fails.
    std::vector<double> formatMs;
    LineTrace full;
    for (int i = 0; i < 4000; ++i) {
        std::uint8_t frame[ecom::kBlockFrameSize] = {ecom::kBlockOpcode};
        full.AddBytes(std::int64_t(i) * 20'000, TraceEventKind::Tx, frame, sizeof frame);
        full.AddBytes(std::int64_t(i) * 20'000 + 5'000, TraceEventKind::Rx, frame, sizeof frame);
    }
    const std::vector<TraceEvent> events = full.Events();
    std::string text;
    for (int r = 0; r < 20; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        text = FormatTrace(TraceHeader(), events);
        formatMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::vector<double> parseMs;
    for (int r = 0; r < 20; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        const TraceParse parse = ParseTrace(text);
        parseMs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (!parse.ok()) {
            std::fprintf(stderr, "bench_trace: %s\n", parse.error.c_str());
            return 1;
        }
    }
    std::printf(
        "a full trace (%zu events, %zu bytes of text): written as text in %.2f ms, read back in %.2f ms\n",
        events.size(), text.size(), Median(formatMs), Median(parseMs));
    return 0;
}
