#pragma once
// A protocol object on a scripted device, a virtual clock and a recording host
// behind the write's run.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <optional>

#include "fake_comm_device.h"
#include "fake_radio.h"
#include "job/write_report.h"
#include "job/write_run.h"
#include "job/write_thread.h"
#include "protocol/ecom_command.h"
#include "recording_write_host.h"
#include "virtual_clock.h"

namespace tav::test {

class ProtocolTest : public ::testing::Test {
  public:  // the table cases reach into the fixture
    VirtualClock clock;
    FakeCommDevice device{clock};
    RecordingWriteHost host;
    OwnedWriteState own;
    std::atomic<int>& stop = own.stopRequest;
    std::atomic<int>& containerFile = own.containerFile;
    WriteState state = own.Bind();
    // The write's run on the recording host, and what the protocol tells it.
    WriteRun run{host, state};
    WriteRunEvents events{run, clock, 0};
    // The port of COM3 (at 38400 bit/s unless told) and the protocol object
    // on it, built anew for each cable.
    std::optional<WritePort> port;
    std::optional<CEComCommand> command;

    ProtocolTest() {
        containerFile = ReadAsContainer;
        Configure();
    }

    void Configure(int cableCode = 0, int baud = 38400) {
        command.reset();
        port.reset();
        port.emplace(device, PortSettings{3, baud, cableCode}, clock, state.stopBits, state.log,
                     [this](const std::string& text) { events.DebugOutput(text); });
        command.emplace(*port, clock, events, state, OtherProduct::Refused);
    }
    void OpenQuietly(int cableCode = 0, int baud = 38400) {
        Configure(cableCode, baud);
        ASSERT_TRUE(port->OpenPort());
        device.calls.clear();
    }
    std::int64_t ElapsedSince(std::int64_t t0) const { return clock.micros() - t0; }
};

// n blocks with distinct data, numbered 0..n-1, product code "AAAA...",
// checksum equal to the sum of the data (plus skew).
inline TransferRecord MakeTransfer(int n, int checksumSkew = 0) {
    TransferRecord t;
    for (int i = 0; i < 16; ++i) t.productCode[i] = 'A';
    unsigned sum = 0;
    for (int i = 0; i < n; ++i) {
        FirmBlock b;
        for (int j = 0; j < 1024; ++j) b.blockData[j] = std::uint8_t(i * 7 + j);
        b.blockNo = i;
        for (auto v : b.blockData) sum += v;
        t.blocks.push_back(b);
    }
    t.checkSum = std::uint16_t(sum + unsigned(checksumSkew));
    return t;
}

}  // namespace tav::test
