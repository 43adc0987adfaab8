// radio-sim as a PC sees it over its pseudo-terminal, for what tav-cli never
// sends: damaged frames, a block written twice, and the line-rate model.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tav::e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;

class Pc {
  public:
    explicit Pc(const std::string& device) {
        m_fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_fd < 0) return;
        termios t{};
        ::tcgetattr(m_fd, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(m_fd, TCSANOW, &t);
    }
    ~Pc() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    void Purge() { ::tcflush(m_fd, TCIOFLUSH); }
    void Send(const Bytes& bytes) {
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Up to n bytes, waiting at most `timeout` for the first and then for each next one.
    Bytes Receive(std::size_t n, Millis timeout = 1000ms) {
        Bytes out;
        while (out.size() < n) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(timeout.count())) <= 0) break;
            std::uint8_t buffer[2048];
            const ssize_t r = ::read(m_fd, buffer, std::min(sizeof buffer, n - out.size()));
            if (r <= 0) break;
            out.insert(out.end(), buffer, buffer + r);
        }
        return out;
    }
    // Waits for the sync byte and answers it.
    void Synchronise() {
        Purge();
        ASSERT_EQ(Receive(1), Bytes{0x5A});
        Send({0xA0});
        ASSERT_EQ(Receive(1), Bytes{0xA0});
    }

  private:
    int m_fd = -1;
};

Bytes BlockFrame(std::uint16_t number, std::uint8_t fill) {
    Bytes frame{0xE0, 0x04, 0x03, std::uint8_t(number >> 8), std::uint8_t(number)};
    frame.resize(1029, fill);
    unsigned sum = 0;
    for (std::uint8_t b : frame) sum += b;
    frame.push_back(std::uint8_t(sum));
    return frame;
}

TEST(RadioSim, ChecksFramesAndKeepsEachBlockOnceInArrivalOrder) {
    TempDir dir;
    RadioSim sim(dir);
    ASSERT_TRUE(sim.Start({}));
    Pc pc(sim.device());
    ASSERT_TRUE(pc.ok());
    pc.Synchronise();

    // A damaged frame: echoed, then NAK, nothing stored.
    Bytes damaged = BlockFrame(0x0102, 0x11);
    damaged[600] ^= 0x40;
    pc.Send(damaged);
    Bytes expected = damaged;
    expected.push_back(0x15);
    EXPECT_EQ(pc.Receive(expected.size()), expected);

    // Zero fill between frames is only echoed.
    pc.Send(Bytes(16, 0));
    EXPECT_EQ(pc.Receive(16), Bytes(16, 0));

    // Block 0102, then 0005, then 0102 again with new data.
    for (const Bytes& frame :
         {BlockFrame(0x0102, 0x22), BlockFrame(0x0005, 0x33), BlockFrame(0x0102, 0x44)}) {
        pc.Send(frame);
        Bytes reply = pc.Receive(frame.size() + 1);
        ASSERT_EQ(reply.size(), frame.size() + 1);
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), reply.begin()));
        EXPECT_EQ(reply.back(), 0x06);
    }
    pc.Send({0x38, 0x00, 0x01, 0x39});
    EXPECT_EQ(pc.Receive(4), (Bytes{0x38, 0x00, 0x01, 0x39}));
    EXPECT_EQ(sim.WaitExit(5s), 0);

    // 0102 keeps its first place and holds its last data; numbers little-endian.
    const Bytes flash = sim.Flash();
    ASSERT_EQ(flash.size(), 2u * 1028);
    EXPECT_EQ(flash[0], 0x44);
    EXPECT_EQ(flash[1023], 0x44);
    EXPECT_EQ(Bytes(flash.begin() + 1024, flash.begin() + 1028), (Bytes{0x02, 0x01, 0x00, 0x00}));
    EXPECT_EQ(flash[1028], 0x33);
    EXPECT_EQ(Bytes(flash.begin() + 2052, flash.begin() + 2056), (Bytes{0x05, 0x00, 0x00, 0x00}));
}

TEST(RadioSim, ProductReplyCarriesCodeAndChecksum) {
    TempDir dir;
    RadioSim sim(dir);
    ASSERT_TRUE(sim.Start({"--product-code", "ABCDEFGHIJKLMNOP"}));
    Pc pc(sim.device());
    pc.Synchronise();
    pc.Send({0x5C, 0x00, 0x01, 0x5D});
    const Bytes reply = pc.Receive(24);
    ASSERT_EQ(reply.size(), 24u);
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 4), (Bytes{0x5C, 0x00, 0x01, 0x5D}));  // the echo
    EXPECT_EQ(reply[4], 0x5C);
    EXPECT_EQ(std::string(reply.begin() + 7, reply.begin() + 23), "ABCDEFGHIJKLMNOP");
    unsigned sum = 0;
    for (int i = 4; i < 23; ++i) sum += reply[i];
    EXPECT_EQ(reply[23], std::uint8_t(sum));
}

// The line model: nothing is early. At 9600 bit/s a byte takes 1.04 ms, so
// the echo of a 1030-byte frame and its ACK cannot be complete before about
// 1032 byte times (only this lower bound is checked; a loaded machine may be
// slower).
TEST(RadioSim, LineRateDelaysEveryByte) {
    TempDir dir;
    RadioSim sim(dir);
    ASSERT_TRUE(sim.Start({"--baud", "9600"}));
    Pc pc(sim.device());
    pc.Synchronise();
    const Bytes frame = BlockFrame(7, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    pc.Send(frame);
    const Bytes reply = pc.Receive(frame.size() + 1, 3000ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(reply.size(), frame.size() + 1);
    EXPECT_EQ(reply.back(), 0x06);
    EXPECT_GE(elapsed, std::chrono::microseconds(1032 * 10 * 1'000'000LL / 9600));
}

// Byte-paced, the PC gets every byte in a write of its own, each at its time
// by the line model: the echo of a frame and its ACK, complete and in order.
TEST(RadioSim, BytePacedLineHandsOverEveryByteOnItsOwn) {
    TempDir dir;
    RadioSim sim(dir);
    ASSERT_TRUE(sim.Start({"--baud", "230400", "--byte-paced", "--stats"}));
    Pc pc(sim.device());
    pc.Synchronise();
    const Bytes frame = BlockFrame(7, 0x5A);
    const auto start = std::chrono::steady_clock::now();
    pc.Send(frame);
    const Bytes reply = pc.Receive(frame.size() + 1, 3000ms);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(reply.size(), frame.size() + 1);
    EXPECT_EQ(Bytes(reply.begin(), reply.end() - 1), frame);
    EXPECT_EQ(reply.back(), 0x06);
    EXPECT_GE(elapsed, std::chrono::microseconds(1032 * 10 * 1'000'000LL / 230400));
    sim.Stop();
    long long writes = -1, bytes = -1;
    const std::string events = sim.Events();
    const auto at = events.find("stats pc-writes=");
    ASSERT_NE(at, std::string::npos) << events;
    ASSERT_EQ(std::sscanf(events.c_str() + at, "stats pc-writes=%lld pc-bytes=%lld", &writes, &bytes), 2);
    EXPECT_GE(bytes, static_cast<long long>(frame.size()) + 3);  // and the sync byte, its answer's echo
    EXPECT_EQ(writes, bytes);
}

}  // namespace
}  // namespace tav::e2e
