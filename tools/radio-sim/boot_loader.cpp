/*
 * Simulates the radio's boot loader byte by byte. OnSyncTick sends sync bytes while syncing, and
 * OnByte echoes every received byte. Once the sync answer has arrived, OnByte also feeds bytes to
 * ParseCommandByte, which assembles frames and passes complete ones to HandleFrame and
 * HandleBlock. Replies go through Send into m_output with a ready time, events collect in
 * m_events, and End or HangUp waits in m_action; the caller drains all three with the Take
 * methods. Fault counters live in the m_faults copy and run down as Use spends them.
 */
#include "boot_loader.h"

#include <cstdio>
#include <cstring>

namespace tav::sim {

namespace {

constexpr std::uint8_t kSyncByte = 0x5A;
constexpr std::uint8_t kSyncAnswer = 0xA0;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kBlockOpcode = 0xE0;
constexpr std::uint8_t kProductOpcode = 0x5C;
constexpr std::uint8_t kCompleteOpcode = 0xE9;
constexpr std::uint8_t kEndOpcode = 0x38;
// Block frame: opcode, two length bytes, two block-number bytes, 1024 data bytes and a checksum,
// 1+2+2+1024+1 = 1030, so its length field must read 1027.
constexpr std::size_t kBlockFrameLength = 1030;
// Short frames carry only the checksum after the three header bytes, so their length field must
// read 1.
constexpr std::size_t kShortFrameLength = 4;
// A frame whose bytes stop coming for this long is given up; the next byte
// starts a new frame.
constexpr Nanos kFrameGap = 200'000'000;

// Keeps the low eight bits of the sum, so FF + 02 gives 01.
std::uint8_t Sum8(const std::uint8_t* data, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += data[i];
    return static_cast<std::uint8_t>(sum);
}

std::string BlockText(unsigned number) {
    char text[16];
    // Four zero-padded upper-case hex digits: block 3 gives "0003".
    std::snprintf(text, sizeof text, "%04X", number);
    return text;
}

}  // namespace

void Flash::Store(std::uint16_t number, const std::uint8_t* data) {
    // try_emplace zero-fills a new block and keeps an existing one in place, so a block written
    // again is overwritten in its old position and m_order never holds a number twice.
    auto [it, inserted] = m_blocks.try_emplace(number);
    std::memcpy(it->second.data(), data, 1024);
    if (inserted) m_order.push_back(number);
}

std::vector<std::uint8_t> Flash::Dump() const {
    std::vector<std::uint8_t> out;
    out.reserve(m_order.size() * 1028);
    for (std::uint16_t number : m_order) {
        const auto& data = m_blocks.at(number);
        out.insert(out.end(), data.begin(), data.end());
        std::uint32_t n = number;
        // Low byte first: block 0x0102 ends its record with 02 01 00 00.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    }
    return out;
}

BootLoader::BootLoader(const BootLoaderConfig& config)
    : m_config(config), m_faults(config.faults), m_random(config.seed) {}

// Zero means spent; a positive count is spent one use at a time; a negative count such as -1 never
// changes, so the fault fires every time.
bool BootLoader::Use(int& counter) {
    if (counter == 0) return false;
    if (counter > 0) --counter;
    return true;
}

void BootLoader::Send(std::uint8_t value, Nanos when) {
    if (m_faults.silent) return;
    m_output.push_back({value, when});
}

void BootLoader::Echo(std::uint8_t value, Nanos when) {
    // m_received already counts the current byte, so a setting of N drops the echo of the Nth byte
    // and of every byte after it.
    if (m_faults.echoDropFrom >= 0 && m_received >= m_faults.echoDropFrom) return;
    if (m_faults.echoCorruptFrom >= 0 && m_received >= m_faults.echoCorruptFrom) value ^= 0xFF;
    if (m_faults.echoNoise > 0 && std::uniform_real_distribution<double>(0, 1)(m_random) < m_faults.echoNoise)
        value ^= std::uint8_t(1u << std::uniform_int_distribution<int>(0, 7)(m_random));
    Send(value, when);
}

void BootLoader::OnSyncTick(Nanos now) {
    if (m_phase != Phase::Syncing || m_faults.silent || m_faults.noRadio) return;
    std::uniform_int_distribution<int> byte(0, 254);
    for (int i = 0; i < m_faults.noise; ++i) {
        int b = byte(m_random);
        // Draws from 255 values and shifts those at 5A and above up by one: 59 stays, 5A becomes
        // 5B, 254 becomes FF, so every value but 5A is equally likely.
        if (b >= kSyncByte) ++b;  // every value but 5A
        Send(static_cast<std::uint8_t>(b), now);
    }
    Send(kSyncByte, now);
}

void BootLoader::OnByte(std::uint8_t value, Nanos arrival) {
    ++m_received;
    switch (m_phase) {
        case Phase::Syncing:
            // The echo of the answer byte is the only reply the PC waits for.
            if (value == kSyncAnswer && !m_faults.noRadio) {
                // A swallowed answer is not echoed and leaves the phase at Syncing, so sync bytes
                // keep coming.
                if (Use(m_faults.noA0Echo)) {
                    Event("sync-answer swallowed");
                    return;
                }
                Echo(value, arrival);
                m_phase = Phase::Commands;
                m_frame.clear();
                Event("synced");
                return;
            }
            Echo(value, arrival);
            return;
        case Phase::Commands:
            // The echo is queued before any reply this byte completes, so at equal ready times the
            // echo goes first.
            Echo(value, arrival);
            ParseCommandByte(value, arrival);
            return;
        case Phase::Ended:
            Echo(value, arrival);
            return;
    }
}

void BootLoader::ParseCommandByte(std::uint8_t value, Nanos arrival) {
    // A pause of over 200 ms since the previous byte drops the partial frame, and the current byte
    // is then tested as a frame start.
    if (!m_frame.empty() && arrival - m_lastArrival > kFrameGap) {
        Event("frame abandoned after " + std::to_string(m_frame.size()) + " bytes");
        m_frame.clear();
    }
    m_lastArrival = arrival;
    if (m_frame.empty()) {
        // Zero fill and stray bytes between frames are only echoed.
        if (value != kBlockOpcode && value != kProductOpcode && value != kCompleteOpcode &&
            value != kEndOpcode)
            return;
        m_frame.push_back(value);
        return;
    }
    m_frame.push_back(value);
    if (m_frame.size() == 3) {
        unsigned length = (m_frame[1] << 8) | m_frame[2];
        std::size_t expected = m_frame[0] == kBlockOpcode ? kBlockFrameLength : kShortFrameLength;
        if (length + 3 != expected) {
            // Not a frame of ours: drop the opcode and look again from here.
            std::vector<std::uint8_t> rest(m_frame.begin() + 1, m_frame.end());
            m_frame.clear();
            // The two length bytes are parsed again, so one of them that is an opcode can begin
            // the next frame.
            for (std::uint8_t b : rest) ParseCommandByte(b, arrival);
            return;
        }
        m_frameLength = expected;
    }
    // m_frameLength is set at three bytes, before this test, and every frame has at least four
    // bytes, so a stale length from an earlier frame is never compared.
    if (m_frame.size() >= 3 && m_frame.size() == m_frameLength) {
        HandleFrame(arrival);
        m_frame.clear();
    }
}

void BootLoader::HandleFrame(Nanos arrival) {
    const std::size_t n = m_frame.size();
    const bool sumOk = Sum8(m_frame.data(), n - 1) == m_frame[n - 1];
    switch (m_frame[0]) {
        case kBlockOpcode:
            HandleBlock(arrival);
            return;
        case kProductOpcode:
            // A product request with a bad checksum gets no answer, whereas write-complete gets a
            // NAK.
            if (!sumOk) {
                Event("product-request bad-checksum");
                return;
            }
            if (Use(m_faults.noReply)) {
                Event("product-request ignored");
                return;
            }
            Event("product-request");
            AnswerProductRequest(arrival);
            return;
        case kCompleteOpcode:
            if (!sumOk) {
                Event("write-complete bad-checksum");
                Send(kNak, arrival);
                return;
            }
            if (m_faults.noAckComplete) {
                Event("write-complete ignored");
                return;
            }
            Event("write-complete");
            Send(kAck, arrival);
            return;
        case kEndOpcode:
            if (!sumOk) {
                Event("end bad-checksum");
                return;
            }
            Event("end");
            m_phase = Phase::Ended;
            m_action = Action::End;
            return;
    }
}

void BootLoader::AnswerProductRequest(Nanos when) {
    std::array<std::uint8_t, 20> reply{};
    reply[0] = kProductOpcode;
    reply[1] = 0x00;  // the two bytes the PC does not evaluate: the frame length (17)
    reply[2] = 0x11;
    if (m_faults.ffProduct) {
        std::memset(&reply[3], 0xFF, 16);
    } else if (m_faults.wrongProduct) {
        // A product of the same family that is not the configured one.
        const char* other = " RM999 PORTABLE ";
        // Falls back to a second code when the configured one equals the first, so the reported
        // code always differs.
        if (std::memcmp(other, m_config.productCode.data(), 16) == 0) other = " RM998 PORTABLE ";
        std::memcpy(&reply[3], other, 16);
    } else {
        std::memcpy(&reply[3], m_config.productCode.data(), 16);
    }
    reply[19] = Sum8(reply.data(), 19);
    if (Use(m_faults.badReplyChecksum)) {
        reply[19] ^= 0xFF;
        Event("product-reply bad-checksum");
    }
    for (std::uint8_t b : reply) Send(b, when);
}

void BootLoader::HandleBlock(Nanos arrival) {
    const unsigned number = (m_frame[3] << 8) | m_frame[4];
    const std::string text = "block " + BlockText(number);
    if (Sum8(m_frame.data(), kBlockFrameLength - 1) != m_frame[kBlockFrameLength - 1]) {
        Event(text + " bad-frame nak");
        Send(kNak, arrival);
        return;
    }
    // Checked before the counted faults and never spent: the matching block is neither answered
    // nor stored, every time it arrives.
    if (static_cast<int>(number) == m_faults.hangupAtBlock) {
        Event(text + " hangup");
        m_action = Action::HangUp;
        return;
    }
    if (static_cast<int>(number) == m_faults.nakBlock && Use(m_faults.nakTimes)) {
        Event(text + " nak");
        Send(kNak, arrival);
        return;
    }
    if (static_cast<int>(number) == m_faults.noAckBlock && Use(m_faults.noAckTimes)) {
        Event(text + " no-ack");
        return;
    }
    m_flash.Store(static_cast<std::uint16_t>(number), &m_frame[5]);
    Event(text + " ack");
    // The ACK waits flashDelay after the frame's last byte, while the echo left at arrival.
    Send(kAck, arrival + m_config.flashDelay);
}

// The flash, fault counters and received count carry over into the new session.
void BootLoader::Restart() {
    m_phase = Phase::Syncing;
    m_action = Action::None;
    m_frame.clear();
}

void BootLoader::SkipSync() {
    m_phase = Phase::Commands;
    m_frame.clear();
}

std::vector<OutByte> BootLoader::TakeOutput() {
    std::vector<OutByte> out;
    out.swap(m_output);
    return out;
}

std::vector<std::string> BootLoader::TakeEvents() {
    std::vector<std::string> out;
    out.swap(m_events);
    return out;
}

BootLoader::Action BootLoader::TakeAction() {
    Action a = m_action;
    m_action = Action::None;
    return a;
}

}  // namespace tav::sim
