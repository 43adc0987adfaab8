#pragma once
// The flash write protocol of one write: frames with their echo check, timed
// reception, synchronisation with the radio's boot loader, identification,
// block transfer and the verdict. One object per write; destroying it closes
// the port. Runs on the write's worker thread only.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "image/transfer_record.h"
#include "protocol/clock.h"
#include "protocol/ecom_protocol.h"
#include "protocol/error_kind.h"
#include "protocol/write_host.h"
#include "protocol/write_state.h"
#include "serial/comm_port.h"

namespace tav {

class CEComCommand : public CommPort {
  public:
    // state: the write's own stop request, container flag, stop bits and
    // log; the object keeps the reference for its whole life.
    CEComCommand(CommDevice& device, Clock& clock, WriteHost& host, WriteState& state);
    ~CEComCommand() override;

    int m_runMode = 0;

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
    WriteResult RunWrite(TransferRecord& transfer);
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
    void ShowCommError(ErrorKind kind, std::uint16_t number);

    // True when the last WriteFlash ended on a stop request.
    bool transferStopped() const { return m_transferStopped; }
    // The product code the radio reported in this write, when one came.
    const std::optional<std::array<std::uint8_t, ecom::kProductCodeSize>>& radioProductCode() const {
        return m_radioProductCode;
    }

  protected:
    void WaitMs(unsigned ms) override;
    void DebugOutput(const std::string& text) override;

  private:
    Clock& m_clock;
    WriteHost& m_host;
    void LogF(const char* format, ...) const;

    std::atomic<int>& m_stopRequest;
    const std::atomic<int>& m_containerFile;
    bool m_transferStopped = false;
    std::string m_productDetail;  // the two product codes of a rejected product
    int m_syncAttemptsLeft = 0;   // of the whole wait for the radio, for the countdown
    std::optional<std::array<std::uint8_t, ecom::kProductCodeSize>> m_radioProductCode;
};

}  // namespace tav
