#pragma once
// The flash write protocol of one write: frames with their echo check, timed
// reception, synchronisation with the radio's boot loader, identification,
// block transfer and the verdict. One object per write, on a port its owner
// keeps (protocol/write_port.h closes it when it goes). Runs on the write's
// worker thread only.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "image/transfer_record.h"
#include "protocol/clock.h"
#include "protocol/ecom_protocol.h"
#include "protocol/error_kind.h"
#include "protocol/protocol_events.h"
#include "protocol/write_port.h"
#include "protocol/write_state.h"
#include "serial/comm_port.h"

namespace tav {

// What the protocol does when the radio reports another product's code.
enum class OtherProduct : std::uint8_t {
    Refused,  // error 04
    Asked,    // the runner's AcceptOtherProduct decides (Manufacturing)
};

// What one write came to, as the protocol saw it. The job layer words it:
// the error's box with its detail, the verdict, a quiet end.
struct ProtocolOutcome {
    WriteResult result = WriteResult::Failed;
    ErrorKind error = ErrorKind::None;  // the numbered error the write ended on
    std::uint16_t errorBlock = 0;       // the block of a block error
    PortOpenFailure openFailure;        // why the port did not open (error 01)
    // The file's product code the radio's was compared with (error 04).
    std::array<std::uint8_t, ecom::kProductCodeSize> fileProductCode{};
    bool checkSumCompared = false;     // the blocks went out and the sums were compared
    std::uint16_t dataSum = 0;         // the sum of the acknowledged blocks' data, when compared
    StopRequest stoppedBy = StopGoOn;  // a cancel or quit that ended the wait for the radio
    bool transferRan = false;          // the block transfer began (its progress is to be reset)
    bool transferStopped = false;      // a stop request ended the block transfer
    // The product code the radio reported in this write, when one came.
    std::optional<std::array<std::uint8_t, ecom::kProductCodeSize>> radioProductCode;

    // The blocks' sum of a write whose sums were compared and differed.
    std::optional<std::uint16_t> WrongCheckSum() const {
        if (checkSumCompared && result != WriteResult::Finished) return dataSum;
        return std::nullopt;
    }
};

class CEComCommand {
  public:
    // port: the write's port (its owner closes it if a step left it open); state: the
    // write's own stop request and container flag; the object keeps the
    // references for its whole life.
    CEComCommand(CommPort& port, Clock& clock, ProtocolEvents& events, WriteState& state,
                 OtherProduct otherProduct);
    ~CEComCommand();
    CEComCommand(const CEComCommand&) = delete;
    CEComCommand& operator=(const CEComCommand&) = delete;

    // The last stretch of a PreciseWait that is spun, not slept: longer than
    // a sleep oversleeps on a lightly loaded machine.
    static constexpr std::int64_t kSpinStretchMicros = 300;

    // Primitives.
    void PreciseWait(std::uint32_t ms);
    int SendData(int n, const std::uint8_t* bytes);
    bool GetRecvData(std::uint32_t timeoutMs, std::uint16_t count, std::uint8_t* buffer);
    bool CheckStopRequest();
    void Purge();

    // Synchronisation and identification; the driver of the whole write.
    ProtocolOutcome RunWrite(TransferRecord& transfer);
    bool Synchronize();
    bool WaitSync();
    bool SendSyncAnswer();
    bool CheckProductCode(TransferRecord& transfer);
    bool CompareProductCode(const std::uint8_t* radioCode, const std::uint8_t* fileCode);

    // Block transfer.
    WriteResult WriteFlash(const TransferRecord& transfer);
    bool WriteBlock(const std::uint8_t* data, std::uint16_t number, ErrorKind& kind);
    void FillLine();
    static void BuildBlockFrame(const std::uint8_t* data, std::uint16_t number, std::uint8_t* frame);

    // Ending.
    bool VerifyCheckSum(std::uint16_t fileCheckSum, std::uint16_t dataSum);
    bool SendWriteComplete();
    bool SendEnd();
    // Ends the write on a numbered error: the port is closed and the error
    // kept for the outcome.
    void EndOnError(ErrorKind kind, std::uint16_t number);

    // What the write has come to so far (RunWrite returns it at the end).
    const ProtocolOutcome& Outcome() const { return m_outcome; }

  private:
    void Log(std::string_view text) const { m_port.Log(text); }
    void LogF(const char* format, ...) const;

    CommPort& m_port;
    Clock& m_clock;
    ProtocolEvents& m_events;
    std::atomic<int>& m_stopRequest;
    const std::atomic<int>& m_containerFile;
    OtherProduct m_otherProduct;
    ProtocolOutcome m_outcome;
    int m_syncAttemptsLeft = 0;  // of the whole wait for the radio, for the countdown
};

}  // namespace tav
