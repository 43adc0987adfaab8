#pragma once
// A scripted radio boot loader on a FakeCommDevice: sends the sync byte,
// answers the product-code request, acknowledges block frames and the
// write-complete command, and records what it was sent. Each behaviour can
// be changed by the test.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "fake_comm_device.h"

namespace tav::test {

class FakeRadio {
  public:
    FakeRadio(FakeCommDevice& device, VirtualClock& clock) : m_device(device), m_clock(clock) { Reset(); }
    FakeRadio(const FakeRadio&) = delete;
    FakeRadio& operator=(const FakeRadio&) = delete;

    // Back to a well-behaved radio with nothing recorded; takes the device's
    // write hook back.
    void Reset() {
        syncAfterMs = 300;
        sendSync = true;
        productCode.fill('A');
        replyToProduct = true;
        badReplyChecksum = false;
        blockReply = [](std::uint16_t, int) { return 0x06; };
        ackWriteComplete = true;
        blockAttempts.clear();
        acked.clear();
        productRequests = 0;
        syncAnswers = 0;
        writeCompleteSeen = false;
        endSeen = false;
        m_device.onWrite = [this](const std::vector<std::uint8_t>& w) { Handle(w); };
    }

    // ---- script
    std::int64_t syncAfterMs = 300;  // the sync byte comes this long after Start
    bool sendSync = true;
    std::array<std::uint8_t, 16> productCode{};
    bool replyToProduct = true;
    bool badReplyChecksum = false;
    // The reply to attempt k (0-based) of a block; -1 sends nothing.
    std::function<int(std::uint16_t block, int attempt)> blockReply;
    bool ackWriteComplete = true;

    // ---- record
    std::map<std::uint16_t, int> blockAttempts;
    std::vector<std::uint16_t> acked;
    int productRequests = 0;
    int syncAnswers = 0;
    bool writeCompleteSeen = false;
    bool endSeen = false;

    // The boot loader announces itself every 100 ms until it is answered.
    void Start() {
        if (!sendSync) return;
        for (int k = 0; k < 100; ++k) m_device.SendAfterMs(syncAfterMs + 100 * k, 0x5A);
    }

  private:
    void Handle(const std::vector<std::uint8_t>& w) {
        if (w.size() == 1 && w[0] == 0xA0) {
            ++syncAnswers;
            if (sendSync) m_device.CancelScheduled();
        } else if (w == std::vector<std::uint8_t>{0x5C, 0x00, 0x01, 0x5D}) {
            ++productRequests;
            if (!replyToProduct) return;
            std::vector<std::uint8_t> reply = {0x5C, 0x00, 0x11};
            reply.insert(reply.end(), productCode.begin(), productCode.end());
            unsigned sum = 0;
            for (auto b : reply) sum += b;
            reply.push_back(std::uint8_t(sum + (badReplyChecksum ? 1 : 0)));
            m_device.Send(reply);
        } else if (w.size() == 1030 && w[0] == 0xE0) {
            const std::uint16_t block = std::uint16_t(w[3] << 8 | w[4]);
            const int attempt = blockAttempts[block]++;
            const int reply = blockReply(block, attempt);
            if (reply == 0x06) acked.push_back(block);
            if (reply >= 0) m_device.Send({std::uint8_t(reply)});
        } else if (w == std::vector<std::uint8_t>{0xE9, 0x00, 0x01, 0xEA}) {
            writeCompleteSeen = true;
            if (ackWriteComplete) m_device.Send({0x06});
        } else if (w == std::vector<std::uint8_t>{0x38, 0x00, 0x01, 0x39}) {
            endSeen = true;
        }
    }

    FakeCommDevice& m_device;
    [[maybe_unused]] VirtualClock& m_clock;
};

}  // namespace tav::test
