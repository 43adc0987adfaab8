#include "job/cable_check.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/run_mode.h"
#include "job/write_job.h"
#include "ports/port_items.h"
#include "protocol/ecom_protocol.h"
#include "serial/comm_port.h"

namespace tav {

namespace {

// One stop bit, as the WRITE command sets before each job.
constexpr StopBits kOneStopBit = StopBits::One;

constexpr std::array<std::uint8_t, 6> kBootLoaderBytes = {
    ecom::kSyncByte,    ecom::kSyncAnswer,          ecom::kProductAddressOpcode,
    ecom::kBlockOpcode, ecom::kWriteCompleteOpcode, ecom::kEndOpcode,
};

// The port as the check opens it: the write's own opening and closing, with
// the waits on the check's clock.
class CheckPort final : public CommPort {
  public:
    CheckPort(CommDevice& device, Clock& clock, const PortSettings& settings)
        : CommPort(device, settings, kOneStopBit, LogSink()), m_clock(clock) {}
    CommDevice& device() { return m_device; }

  protected:
    void WaitMs(unsigned ms) override { m_clock.Sleep(ms); }
    void DebugOutput(const std::string&) override {}

  private:
    Clock& m_clock;
};

double MsBetween(Clock& clock, std::int64_t from, std::int64_t to) {
    const std::int64_t frequency = clock.Frequency();
    return frequency != 0 ? double(to - from) * 1000.0 / double(frequency) : double(to - from);
}

// Reads the echo of `sent` into the check's counts; a sync byte is a radio's
// and is not counted. Stops at the first read that times out, and when only a
// radio's calls have come for as long as a read may wait.
void ReadEcho(CheckPort& port, Clock& clock, const std::uint8_t* sent, int n, RateCheck& r) {
    std::int64_t lastEcho = clock.Now();
    for (int i = 0; i < n;) {
        std::uint8_t byte = 0;
        if (port.ReadData(&byte, 1) != 1) {
            r.stopped = true;
            return;
        }
        if (byte == ecom::kSyncByte) {
            ++r.radioBytes;
            if (MsBetween(clock, lastEcho, clock.Now()) > OneByteReadBound(CommPort::kOpenTimeouts)) {
                r.stopped = true;
                return;
            }
            continue;
        }
        lastEcho = clock.Now();
        ++r.echoed;
        if (byte != sent[i]) ++r.wrong;
        ++i;
    }
}

}  // namespace

const std::vector<std::uint8_t>& CableTestPattern() {
    static const std::vector<std::uint8_t> pattern = [] {
        std::vector<std::uint8_t> bytes;
        // 167 is odd, so i * 167 + 29 visits every byte value once.
        for (int i = 0; i < 256; ++i) {
            const auto value = std::uint8_t(i * 167 + 29);
            if (!IsBootLoaderByte(value)) bytes.push_back(value);
        }
        return bytes;
    }();
    return pattern;
}

bool IsBootLoaderByte(std::uint8_t value) {
    return std::find(kBootLoaderBytes.begin(), kBootLoaderBytes.end(), value) != kBootLoaderBytes.end();
}

std::vector<int> AllowedBaudRates(CableCode cable) {
    std::vector<int> rates;
    for (int baud : kBaudRateTable)
        if (DecideWrite(1, cable, baud, Normal).refuseText == 0) rates.push_back(baud);
    return rates;
}

double BlockFloorMs(int baud) {
    return 1032.0 * 10.0 * 1000.0 / baud + ecom::kAfterSendMs;
}

CableEstimate EstimateWrite(const RateCheck& rate, int blocks) {
    CableEstimate e;
    e.baud = rate.baud;
    e.blocks = blocks;
    // Each block: the frame and its echo, the wait after the send; its ACK
    // comes behind the echo and is in by then. Both start after the settling.
    e.floorMs = ecom::kSettlingMs + blocks * BlockFloorMs(rate.baud);
    e.writeMs = ecom::kSettlingMs + blocks * (rate.frameMs + ecom::kAfterSendMs);
    return e;
}

std::string WriteEstimateText(const CableEstimate& e, const RateCheck& rate, int latencyMs) {
    const auto seconds = [](double ms) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
        return std::string(text);
    };
    const double adds = e.writeMs - e.floorMs;
    const double margin = e.floorMs * 0.02;
    const bool belowFloor = adds < -margin;
    // A lone byte's round trip beyond its send and its echo on the wire.
    const double loneWaitMs = rate.oneByteMs - 2 * 10.0 * 1000.0 / rate.baud;
    std::string text;
    if (belowFloor) text = "the estimate is below the line's floor: the port did not keep a real line's rate";
    if (loneWaitMs > kHighLatencyTimerMs) {
        const double more = belowFloor ? e.blocks * loneWaitMs : std::max(adds, e.blocks * loneWaitMs);
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f ms", rate.oneByteMs);
        text += (belowFloor ? "; on a real line this cable would add about " : "this cable adds about ") +
                seconds(more) + " to a write: a lone byte takes " + ms +
                " to come back, and each block's one-byte answer waits as long";
    } else if (belowFloor) {
        return text + ", so what the cable adds cannot be told from it";
    } else if (adds < margin) {
        return "this cable adds nothing that matters to a write";
    } else {
        text = "this cable adds " + seconds(adds) + " to a write";
    }
    if (latencyMs > kHighLatencyTimerMs)
        text += " (its latency timer is " + std::to_string(latencyMs) + " ms)";
    return text;
}

RateCheck CheckCableAtRate(CommDevice& device, Clock& clock, int portNumber, CableCode cable, int baud,
                           const CableCheckSettings& settings) {
    RateCheck r;
    r.baud = baud;
    CheckPort port(device, clock, PortSettings{portNumber, baud, cable});
    if (!port.OpenPort()) {
        r.openFailure = port.OpenFailure();
        return r;
    }
    r.opened = true;
    r.latency = port.Latency();
    const std::vector<std::uint8_t>& pattern = CableTestPattern();
    const int size = int(pattern.size());
    port.device().Purge(CommPort::kPurgeAll);

    // One byte at a time, at uneven gaps: an adapter's timer runs on its own,
    // and a byte may come at any point of it.
    double sum = 0;
    int timed = 0;
    for (int i = 0; i < settings.oneByteTrials && !r.stopped; ++i) {
        const std::uint8_t byte = pattern[std::size_t(i * 37 % size)];
        const std::int64_t start = clock.Now();
        if (port.WriteData(1, &byte) != 1) {
            r.stopped = true;
            break;
        }
        ++r.sent;
        ReadEcho(port, clock, &byte, 1, r);
        if (r.stopped) break;
        const double ms = MsBetween(clock, start, clock.Now());
        sum += ms;
        r.oneByteMaxMs = std::max(r.oneByteMaxMs, ms);
        ++timed;
        clock.Sleep(unsigned(3 + i * 7 % 11));
    }
    r.oneByteMs = timed > 0 ? sum / timed : 0;

    // Frames the size of a block, as the write sends them. Their median round
    // trip: one late wake-up of a busy PC does not make the cable look slow.
    std::vector<std::uint8_t> frame(ecom::kBlockFrameSize);
    std::vector<double> frameTimes;
    for (int f = 0; f < settings.frames && !r.stopped; ++f) {
        for (int i = 0; i < ecom::kBlockFrameSize; ++i)
            frame[std::size_t(i)] = pattern[std::size_t((i + f * 97) % size)];
        port.device().Purge(kPurgeRxClear);
        const std::int64_t start = clock.Now();
        const int written = port.WriteData(ecom::kBlockFrameSize, frame.data());
        r.sent += written;
        ReadEcho(port, clock, frame.data(), written, r);
        if (written != ecom::kBlockFrameSize) r.stopped = true;
        if (r.stopped) break;
        frameTimes.push_back(MsBetween(clock, start, clock.Now()));
        clock.Sleep(ecom::kAfterSendMs);
    }
    if (!frameTimes.empty()) {
        std::sort(frameTimes.begin(), frameTimes.end());
        const std::size_t mid = frameTimes.size() / 2;
        r.frameMs = frameTimes.size() % 2 ? frameTimes[mid] : (frameTimes[mid - 1] + frameTimes[mid]) / 2;
    }
    port.ClosePort();
    r.pass = !r.stopped && r.wrong == 0 && r.echoed == r.sent && r.sent > 0;
    return r;
}

std::string CableFailureText(const RateCheck& r) {
    if (r.pass) return std::string();
    const std::string at = " at " + std::to_string(r.baud) + " bit/s";
    if (!r.opened) return "the port could not be opened" + at;
    if (r.echoed == 0 && r.radioBytes > 0)
        return "no echo" + at +
               ", though a radio's sync bytes came: the cable is plugged in and a radio is on "
               "the line, but what the PC sends does not come back. Its send wire or its adapter is broken: "
               "try another cable.";
    if (r.echoed == 0)
        return "no echo" + at +
               ": the cable is unplugged at the PC side, or broken. Check that its USB plug is in, that the "
               "right port is chosen, and try another cable.";
    if (r.wrong > 0)
        return std::to_string(r.wrong) + " of " + std::to_string(r.echoed) + " bytes came back wrong" + at +
               ": noise on the line, a wrong rate, or a counterfeit adapter chip. Check the plugs and the "
               "cable's run away from power leads, try another USB port, then another cable.";
    return "the echo stopped after " + std::to_string(r.echoed) + " of " + std::to_string(r.sent) + " bytes" +
           at + ": a loose contact or a broken wire. Check both plugs, then try another cable.";
}

}  // namespace tav
