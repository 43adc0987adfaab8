#pragma once
// The radio's boot loader as the line sees it: it announces itself with the
// sync byte, answers the product-code request, checks and acknowledges block
// frames, acknowledges write-complete and takes the end command. It keeps a
// simulated flash. Pure logic: bytes come in with their arrival time, bytes
// to send go out with the earliest time they may start on the line.
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace tav::sim {

using Nanos = std::int64_t;  // monotonic clock, nanoseconds

// Faults the radio can be told to show. A count of -1 means "every time".
struct Faults {
    bool silent = false;             // sends nothing at all, not even the echo
    bool noRadio = false;            // a cable alone: the echo, no sync byte, nothing answered
    int noise = 0;                   // random bytes other than 5A before each sync byte
    int noA0Echo = 0;                // sync answers swallowed (no A0 back); -1 always
    bool wrongProduct = false;       // reports a product code other than the configured one
    bool ffProduct = false;          // reports 16 bytes of FF
    int badReplyChecksum = 0;        // product replies with a wrong checksum; -1 always
    int noReply = 0;                 // product requests ignored; -1 always
    int nakBlock = -1;               // block number answered with NAK ...
    int nakTimes = -1;               // ... this many times
    int noAckBlock = -1;             // block number left without an answer ...
    int noAckTimes = -1;             // ... this many times
    long long echoDropFrom = -1;     // received-byte count from which the echo is dropped
    long long echoCorruptFrom = -1;  // received-byte count from which the echo is altered
    double echoNoise = 0;            // share of echoed bytes that come back with one bit flipped
    int hangupAtBlock = -1;          // block number on whose frame the line is hung up
    bool noAckComplete = false;      // write-complete left without an answer
};

struct BootLoaderConfig {
    std::array<std::uint8_t, 16> productCode{};
    Nanos flashDelay = 0;  // time the radio takes to write a block before its ACK
    Faults faults;
    std::uint32_t seed = 1;
};

struct OutByte {
    std::uint8_t value;
    Nanos ready;  // earliest start on the line
};

// Blocks written, in order of first arrival; a block written again keeps its
// place and takes the new data.
class Flash {
  public:
    void Store(std::uint16_t number, const std::uint8_t* data);
    std::size_t size() const { return m_order.size(); }
    // Consecutive 1028-byte records: 1024 data bytes, then the block number
    // as a signed 32-bit little-endian value.
    std::vector<std::uint8_t> Dump() const;

  private:
    std::vector<std::uint16_t> m_order;
    std::map<std::uint16_t, std::array<std::uint8_t, 1024>> m_blocks;
};

class BootLoader {
  public:
    enum class Phase { Syncing, Commands, Ended };
    enum class Action { None, End, HangUp };

    explicit BootLoader(const BootLoaderConfig& config);

    // Called every sync period while syncing: noise, then one 5A.
    void OnSyncTick(Nanos now);
    // One byte from the PC, at the time its last bit arrived.
    void OnByte(std::uint8_t value, Nanos arrival);
    // After the end command, --stay starts a new session (the flash stays).
    void Restart();
    // Takes commands at once, as after the sync answer (a replay's good radio).
    void SkipSync();

    Phase phase() const { return m_phase; }
    const Flash& flash() const { return m_flash; }
    long long received() const { return m_received; }

    std::vector<OutByte> TakeOutput();
    std::vector<std::string> TakeEvents();
    Action TakeAction();

  private:
    void Echo(std::uint8_t value, Nanos when);
    void Send(std::uint8_t value, Nanos when);
    void Event(std::string text) { m_events.push_back(std::move(text)); }
    void ParseCommandByte(std::uint8_t value, Nanos arrival);
    void HandleFrame(Nanos arrival);
    void AnswerProductRequest(Nanos when);
    void HandleBlock(Nanos arrival);
    static bool Use(int& counter);

    BootLoaderConfig m_config;
    Faults m_faults;  // counters run down as faults are used
    Phase m_phase = Phase::Syncing;
    Action m_action = Action::None;
    long long m_received = 0;
    std::vector<std::uint8_t> m_frame;  // command frame being received
    std::size_t m_frameLength = 0;      // whole frame length once the header is in
    Nanos m_lastArrival = 0;
    Flash m_flash;
    std::mt19937 m_random;
    std::vector<OutByte> m_output;
    std::vector<std::string> m_events;
};

}  // namespace tav::sim
