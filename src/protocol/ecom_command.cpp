/*
 * Carries out one flash write through RunWrite, in order: open the port, Synchronize with the boot
 * loader through WaitSync and SendSyncAnswer, CheckProductCode, a settling pause, then WriteFlash
 * sends each block through WriteBlock and ends in VerifyCheckSum. Every send goes through
 * SendData, which checks the line's echo and then pauses. Every timed read goes through
 * GetRecvData, which measures its time-out with a Deadline. The steps share m_outcome, which
 * RunWrite resets at its start; EndOnError closes the port and records the numbered error.
 * CheckStopRequest is polled before each exchange so that a cancel or quit ends the write between
 * frames.
 */
#include "protocol/ecom_command.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>
#include <vector>

#include "protocol/ecom_protocol.h"

namespace tav {

namespace {

// Log texts with Japanese words, in code page 932.
// "スレッド中止要求を取得" (stop request received by the thread)
constexpr const char kLogStopRequest[] =
    "\x83\x58\x83\x8c\x83\x62\x83\x68\x92\x86\x8e\x7e\x97\x76\x8b\x81\x82\xf0\x8e\xe6\x93\xbe";
// "COMCOMMAND:Product Address送信" (sending the product address request)
constexpr const char kLogProductAddressSend[] =
    "COMCOMMAND:Product Address"
    "\x91\x97\x90\x4d";
// "COMCOMMAND:Product Code受信待ち" (waiting for the product code)
constexpr const char kLogProductCodeWait[] =
    "COMCOMMAND:Product Code"
    "\x8e\xf3\x90\x4d\x91\xd2\x82\xbf";
// "COMCOMMAND:Product Code受信失敗" (product code not received)
constexpr const char kLogProductCodeFailed[] =
    "COMCOMMAND:Product Code"
    "\x8e\xf3\x90\x4d\x8e\xb8\x94\x73";
// "COMCOMMAND:Product Code受信成功" (product code received)
constexpr const char kLogProductCodeReceived[] =
    "COMCOMMAND:Product Code"
    "\x8e\xf3\x90\x4d\x90\xac\x8c\xf7";
// "COMEVENT:Product CodeチェックOK" (product code check passed)
constexpr const char kLogProductCheckOk[] =
    "COMEVENT:Product Code"
    "\x83\x60\x83\x46\x83\x62\x83\x4e"
    "OK";
// "COMEVENT:Product CodeチェックNG" (product code check failed)
constexpr const char kLogProductCheckNg[] =
    "COMEVENT:Product Code"
    "\x83\x60\x83\x46\x83\x62\x83\x4e"
    "NG";

}  // namespace

using namespace ecom;

// Holds references to the write state's atomics, so every load sees the current stop request and
// container flag.
CEComCommand::CEComCommand(CommPort& port, Clock& clock, ProtocolEvents& events, WriteState& state,
                           OtherProduct otherProduct)
    : m_port(port),
      m_clock(clock),
      m_events(events),
      m_stopRequest(state.stopRequest),
      m_containerFile(state.containerFile),
      m_otherProduct(otherProduct) {}

CEComCommand::~CEComCommand() = default;

// printf-style log line; formatting is skipped when nothing is logged.
void CEComCommand::LogF(const char* format, ...) const {
    // Returns before any formatting when the port does not log; longer lines are cut to 255
    // characters by vsnprintf.
    if (!m_port.LogEnabled()) return;
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    Log(line);
}

// ---------------------------------------------------------------- primitives

void CEComCommand::PreciseWait(std::uint32_t ms) {
    // A wait of 0 ms gives a deadline whose end equals its start, so it returns at once.
    const Deadline deadline = Deadline::After(m_clock, ms);
    if (deadline.Empty()) return;
    // Sleeps through all but the last stretch, so a write does not hold a
    // core for its whole length, then spins to the end: the wait keeps its
    // length to the count whenever the sleep wakes.
    const std::int64_t frequency = m_clock.Frequency();
    // With SteadyClock, stretch = 1e9 * 300 / 1e6 = 300000 ticks (0.3 ms); a 10 ms wait sleeps
    // until 9.7 ms, then spins. A millisecond counter (frequency 0) spins its last tick.
    const std::int64_t stretch = frequency != 0 ? frequency * kSpinStretchMicros / 1'000'000 : 1;
    // Waits no longer than the stretch are spun entirely; the spin also ends if the counter goes
    // backwards.
    if (deadline.end - deadline.start > stretch) m_clock.SleepUntil(deadline.end - stretch);
    while (!deadline.Over(m_clock.Now())) m_clock.Spin();
}

int CEComCommand::SendData(int n, const std::uint8_t* bytes) {
    // Returns 0 without writing when the port is closed, bytes is null or n is not positive.
    if (!m_port.IsPortOpen() || bytes == nullptr || n <= 0) return 0;
    int written = m_port.WriteData(n, bytes);
    // The line echoes every byte: a multi-byte frame must come back unchanged.
    if (n != 1) {
        // A one-byte send does not read its echo here.
        std::vector<std::uint8_t> echo(std::size_t(n), 0);
        const int got = m_port.ReadData(echo.data(), n);
        // A short or differing echo makes the result 0, so callers that compare it with the frame
        // size count the send as failed.
        if (got < n || std::memcmp(echo.data(), bytes, std::size_t(n)) != 0) written = 0;
    }
    // The pause follows every send, whether the echo matched or not.
    PreciseWait(kAfterSendMs);
    return written;
}

// Collects bytes into buffer until count have arrived; buffer must hold count bytes. Returns true
// only with all count bytes, false once the deadline passes.
bool CEComCommand::GetRecvData(std::uint32_t timeoutMs, std::uint16_t count, std::uint8_t* buffer) {
    const Deadline deadline = Deadline::After(m_clock, timeoutMs);
    int got = 0;
    for (;;) {
        // The clock is not looked at while bytes keep coming.
        got += m_port.ReadOneByOne(buffer + got, count - got);
        if (got >= count) break;
        const std::int64_t now = m_clock.Now();
        // Over is also true when the counter went backwards.
        if (deadline.Over(now)) {
            // Readings are logged only for a real counter; a millisecond counter logs the bare
            // time-out.
            if (m_clock.Frequency() != 0)
                LogF("CEComCommand::GetRecvData-TimeOut getsize=%d now %lld, start %lld, end %lld", got,
                     static_cast<long long>(now), static_cast<long long>(deadline.start),
                     static_cast<long long>(deadline.end));
            else
                Log("CEComCommand::GetRecvData-TimeOut");
            return false;
        }
        // A 1 ms pause between reads that leave it short: a 500 ms time-out polls about 500 times.
        PreciseWait(kReceivePollMs);
    }
    Log("CEComCommand::GetRecvData-EV_IND_READCOMPLETE");
    return true;
}

bool CEComCommand::CheckStopRequest() {
    int request;
    while ((request = m_stopRequest.load()) < StopGoOn) m_clock.Sleep(kStopRequestPollMs);
    return request > StopGoOn;
}

void CEComCommand::Purge() {
    // A closed port is not purged; the receive side is purged first, then the transmit side.
    if (!m_port.IsPortOpen()) return;
    m_port.Purge(kPurgeRxAbort | kPurgeRxClear);
    m_port.Purge(kPurgeTxAbort | kPurgeTxClear);
}

// ------------------------------------------- synchronisation, identification

ProtocolOutcome CEComCommand::RunWrite(TransferRecord& transfer) {
    // Each write starts from a fresh outcome.
    m_outcome = ProtocolOutcome{};
    // The port.
    if (!m_port.OpenPort()) {
        m_outcome.openFailure = m_port.OpenFailure();
        // Port errors carry block number 0; openFailure is filled before the error is recorded.
        EndOnError(ErrorKind::PortOpen, 0);
        return m_outcome;
    }
    m_events.PortOpened();
    // The wait for the radio's boot loader.
    if (!Synchronize()) {
        SendEnd();
        return m_outcome;
    }
    m_events.RadioAnswered();
    // Identification.
    if (!CheckProductCode(transfer)) {
        SendEnd();
        Log(kLogProductCheckNg);
        return m_outcome;
    }
    Log(kLogProductCheckOk);
    // Settling.
    PreciseWait(kSettlingMs);
    // Blocks and verdict.
    m_outcome.result = WriteFlash(transfer);
    // A finished write, and one stopped by a quit request, end with the end
    // command. A stopped write does not count as finished.
    if (m_outcome.result == WriteResult::Finished || m_outcome.transferStopped) {
        SendEnd();
        // Other results leave the port to whatever ended them (EndOnError, VerifyCheckSum) or to
        // its owner.
        m_port.ClosePort();
    }
    return m_outcome;
}

bool CEComCommand::Synchronize() {
    bool synchronised = false;
    // 4 runs of 8 counted attempts: 32 attempts, announced as 32 * 500 = 16000 ms left.
    m_syncAttemptsLeft = kSyncRuns * kSyncAttempts;
    m_events.RadioAwaited(unsigned(m_syncAttemptsLeft) * kSyncByteTimeoutMs);
    for (int run = 0; run < kSyncRuns; ++run) {
        // Checked before each run, so a stop during a run ends the remaining runs.
        if (CheckStopRequest()) {
            Log(kLogStopRequest);
            break;
        }
        if (WaitSync()) {
            synchronised = true;
            break;
        }
    }
    // The request is read again after the loop: a cancel or quit wins even over a completed
    // synchronisation.
    const int request = m_stopRequest.load();
    if (request == StopCancel || request == StopQuit) {
        // Cancel on the prompt, or a quit (a signal, a confirmed Close) while
        // the radio was awaited: the write ends without an error.
        m_outcome.stoppedBy = StopRequest(request);
        m_events.RadioWaitStopped();
        m_port.ClosePort();
        return false;
    }
    if (!synchronised) {
        // Running out of every run is the time-out error, shown as number 10.
        EndOnError(ErrorKind::SyncTimeOut, 0);
        return false;
    }
    return true;
}

bool CEComCommand::WaitSync() {
    // Purges first so that stale input is not taken for the boot loader's call.
    Purge();
    int attempts = 0;
    while (attempts < kSyncAttempts) {
        if (CheckStopRequest()) {
            Log(kLogStopRequest);
            return false;
        }
        std::uint8_t byte = 0;
        // byte starts at 0, which is not kSyncByte, so a failed read never passes as the call.
        const bool received = GetRecvData(kSyncByteTimeoutMs, 1, &byte);
        if (byte == kSyncByte) {
            // An unechoed answer counts as a used attempt.
            if (SendSyncAnswer()) return true;
            ++attempts;
        } else if (received) {
            // Another byte: the radio is talking; the attempt does not count.
            continue;
        } else {
            ++attempts;
        }
        // The countdown stops at zero; after the first counted attempt it reports 31 * 500 = 15500
        // ms.
        if (m_syncAttemptsLeft > 0) --m_syncAttemptsLeft;
        m_events.RadioAwaited(unsigned(m_syncAttemptsLeft) * kSyncByteTimeoutMs);
    }
    return false;
}

bool CEComCommand::SendSyncAnswer() {
    // Up to 3 answers, each followed by the 10 ms pause and a one-byte read of its echo; the
    // answer is true only when the echo is kSyncAnswer.
    for (int attempt = 0; attempt < kSyncAnswerTries; ++attempt) {
        if (m_port.IsPortOpen()) {
            const std::uint8_t answer = kSyncAnswer;
            m_port.WriteData(1, &answer);
            PreciseWait(kAfterSendMs);
        }
        std::uint8_t echo = 0;
        if (m_port.ReadData(&echo, 1) == 1 && echo == kSyncAnswer) return true;
    }
    return false;
}

bool CEComCommand::CheckProductCode(TransferRecord& transfer) {
    std::uint8_t reply[kProductReplySize] = {};
    bool accepted = false;
    // Up to 20 requests; the loop ends at the first reply whose sum and opcode check.
    for (int attempt = 0; attempt < kProductRequests && !accepted; ++attempt) {
        if (CheckStopRequest()) {
            Log(kLogStopRequest);
            // A stop closes the port without recording an error.
            m_port.ClosePort();
            return false;
        }
        Purge();
        Log(kLogProductAddressSend);
        // A failed or unechoed request skips the reply wait and uses up the attempt.
        if (SendData(kCommandSize, kProductAddressRequest.data()) == 0) continue;
        Log(kLogProductCodeWait);
        if (!GetRecvData(kProductReplyTimeoutMs, kProductReplySize, reply)) {
            Log(kLogProductCodeFailed);
            continue;
        }
        Log(kLogProductCodeReceived);
        // The 8-bit sum of bytes 0..18 must equal byte 19, and byte 0 must echo the request's
        // opcode 0x5C.
        if (Sum8(std::span(reply, kProductReplySumAt)) == reply[kProductReplySumAt] &&
            reply[kProductReplyOpcodeAt] == kProductAddressOpcode)
            accepted = true;
        else
            m_events.DebugOutput("check sum error\n");
    }
    if (!accepted) {
        // Twenty failed requests end on the communication error, number 02.
        EndOnError(ErrorKind::Communication, 0);
        return false;
    }
    const std::uint8_t* radioCode = reply + kProductReplyCodeAt;
    m_outcome.radioProductCode.emplace();
    // The radio's code, bytes 3..18 of the reply, is kept even when the comparison fails.
    std::memcpy(m_outcome.radioProductCode->data(), radioCode, kProductCodeSize);
    // A HEX file carries no product code of its own: it takes the radio's.
    if (m_containerFile.load() == ReadAsHex)
        std::memcpy(transfer.productCode.data(), radioCode, kProductCodeSize);
    const bool ok = CompareProductCode(radioCode, transfer.productCode.data());
    if (!ok) {
        // The file code kept for the message is the one compared, after any HEX copy.
        std::memcpy(m_outcome.fileProductCode.data(), transfer.productCode.data(), kProductCodeSize);
        EndOnError(ErrorKind::Product, 0);
    }
    return ok;
}

bool CEComCommand::CompareProductCode(const std::uint8_t* radioCode, const std::uint8_t* fileCode) {
    // A radio code of sixteen 0xFF bytes matches every file code.
    bool allFF = true;
    for (int i = 0; i < kProductCodeSize; ++i) allFF = allFF && radioCode[i] == 0xFF;
    if (allFF) return true;
    if (std::memcmp(radioCode, fileCode, kProductCodeSize) == 0) return true;
    // A differing code is accepted only in the Asked mode and only if the events say so; otherwise
    // error 04 follows.
    if (m_otherProduct == OtherProduct::Asked) return m_events.AcceptOtherProduct();
    return false;
}

// ------------------------------------------------------------ block transfer

void CEComCommand::BuildBlockFrame(const std::uint8_t* data, std::uint16_t number, std::uint8_t* frame) {
    // For block 0x0102 the frame starts E0 04 03 01 02 (1027 = 0x0403); data fills bytes 5..1028
    // and byte 1029 is the sum of bytes 0..1028. frame must hold 1030 bytes and data 1024.
    frame[0] = kBlockOpcode;
    frame[1] = std::uint8_t(kBlockFrameLength >> 8);
    frame[2] = std::uint8_t(kBlockFrameLength & 0xFF);
    frame[kBlockNumberAt] = std::uint8_t(number >> 8);
    frame[kBlockNumberAt + 1] = std::uint8_t(number & 0xFF);
    std::memcpy(frame + kBlockDataAt, data, kBlockDataSize);
    frame[kBlockFrameSize - 1] = Sum8(std::span(frame, kBlockFrameSize - 1));
}

WriteResult CEComCommand::WriteFlash(const TransferRecord& transfer) {
    m_outcome.transferStopped = false;
    // An empty record fails before any block, and transferRan stays false.
    if (transfer.blocks.empty()) return WriteResult::Failed;
    m_outcome.transferRan = true;
    // Only LC-40 cables get the tighter transfer time-outs.
    if (IsLc40Cable(m_port.Settings().cableCode)) m_port.SetTimeouts(kLc40TransferTimeouts);
    WriteResult result = WriteResult::Failed;
    std::uint16_t dataSum = 0;
    bool allAcknowledged = true;
    const std::size_t count = transfer.blocks.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (CheckStopRequest()) {
            m_outcome.transferStopped = true;
            allAcknowledged = false;
            break;
        }
        const FirmBlock block = transfer.blocks[i];
        // Only the low 16 bits of the block number go into the frame.
        const std::uint16_t number = std::uint16_t(block.blockNo & 0xFFFF);
        ErrorKind kind = ErrorKind::None;
        const bool ok = WriteBlock(block.blockData.data(), number, kind);
        // Only acknowledged blocks add their 16-bit data sum.
        const std::uint16_t blockSum = ok ? Sum16(block.blockData) : 0;
        // A stop seen inside WriteBlock makes it return false; this check turns that into a
        // stopped transfer, not a block error.
        if (m_stopRequest.load() > StopGoOn) {
            m_outcome.transferStopped = true;
            allAcknowledged = false;
            break;
        }
        if (!ok) {
            LogF("Flush Write Error!:Block No:%04d", int(number));
            EndOnError(kind, number);
            allAcknowledged = false;
            break;
        }
        // The running sum wraps at 65536, like the file's 16-bit checksum.
        dataSum = std::uint16_t(dataSum + blockSum);
        LogF("COMCOMMAND:Block Check Sum:%04X, Data Check Sum:%04X", unsigned(blockSum), unsigned(dataSum));
        // Progress counts finished blocks starting at 1.
        m_events.SetProgress(int(i + 1));
    }
    // A wrong checksum is a failed write, never a finished one.
    if (allAcknowledged && VerifyCheckSum(transfer.checkSum, dataSum)) result = WriteResult::Finished;
    return result;
}

bool CEComCommand::WriteBlock(const std::uint8_t* data, std::uint16_t number, ErrorKind& kind) {
    std::uint8_t frame[kBlockFrameSize];
    // The frame is built once and resent unchanged on each attempt.
    BuildBlockFrame(data, number, frame);
    LogF("COMCOMMAND:Block No:%02X %02X", unsigned(number >> 8), unsigned(number & 0xFF));
    int attempts = 0;
    RetryReason reason = RetryReason::NoAnswer;
    for (;;) {
        // Retries report their 1-based attempt number and the reason the previous attempt failed.
        if (attempts > 0) m_events.BlockRetry(number, attempts + 1, kBlockAttempts, reason);
        // A stop returns false with kind untouched; WriteFlash tells it apart by the stop request.
        if (CheckStopRequest()) return false;
        Purge();
        const int sent = SendData(kBlockFrameSize, frame);
        LogF("COMCOMMAND:Write Data Size:%d", sent);
        // A short or unechoed send pauses 50 ms, fills the line with zeros and pauses again before
        // the next attempt.
        if (sent != kBlockFrameSize) {
            m_events.DebugOutput("Send Error [" + std::to_string(number) + "]\n");
            Log("COMCOMMAND:Write Data NG");
            kind = ErrorKind::BlockTimeout1;
            reason = RetryReason::SendFailed;
            PreciseWait(kFillPauseMs);
            FillLine();
            PreciseWait(kFillPauseMs);
        } else {
            std::uint8_t reply = 0;
            // One ACK byte is awaited for up to 500 ms.
            const bool received = GetRecvData(kAckTimeoutMs, 1, &reply);
            LogF("COMCOMMAND:Write Ret:%d data:%02X", received ? 1 : 0, unsigned(reply));
            if (received && reply == kAck) {
                Log("COMCOMMAND:ACK Break");
                return true;
            }
            reason = received ? RetryReason::Refused : RetryReason::NoAnswer;
            // Only silence triggers the zero fill; a wrong reply byte does not.
            if (!received) {
                m_events.DebugOutput("Receive Error [" + std::to_string(number) + "]\n");
                PreciseWait(kSilenceFillPauseMs);
                FillLine();
                PreciseWait(kFillPauseMs);
            }
            // Any other reply byte: the next attempt at once.
        }
        // After 10 sends the block fails with BlockTimeout1, error number 05.
        if (++attempts >= kBlockAttempts) {
            kind = ErrorKind::BlockTimeout1;
            return false;
        }
    }
}

void CEComCommand::FillLine() {
    static constexpr std::uint8_t kZeros[kFillRunSize] = {};
    // Offsets 0, 16, ..., 2048 give 129 runs, 2064 bytes, at least the 2060 target; the first
    // failed run ends the fill.
    for (int offset = 0; offset < kFillTarget; offset += kFillRunSize)
        if (SendData(kFillRunSize, kZeros) == 0) break;
}

// -------------------------------------------------------------------- ending

bool CEComCommand::VerifyCheckSum(std::uint16_t fileCheckSum, std::uint16_t dataSum) {
    LogF("COMCOMMAND:Compare Check Sum:%04X %04X", unsigned(fileCheckSum), unsigned(dataSum));
    // Recorded before the comparison, so WrongCheckSum reports the sum of any write that reached
    // this point.
    m_outcome.checkSumCompared = true;
    m_outcome.dataSum = dataSum;
    if (fileCheckSum == dataSum) {
        SendWriteComplete();  // a missing acknowledgement does not change the verdict
        SendEnd();
        m_port.ClosePort();
        return true;
    }
    // A mismatch closes the port without write-complete or end.
    m_port.ClosePort();
    return false;
}

bool CEComCommand::SendWriteComplete() {
    Purge();
    // A short or unechoed send fails without waiting for a reply.
    if (SendData(kCommandSize, kWriteCompleteCommand.data()) != kCommandSize) return false;
    std::uint8_t reply = 0;
    const bool received = GetRecvData(kAckTimeoutMs, 1, &reply);
    // reply starts at 0, so a failed read never passes as kAck.
    if (reply == kAck) {
        Log("COMCOMMAND:ACK Break");
        return received;
    }
    return false;
}

bool CEComCommand::SendEnd() {
    Purge();
    // True only when all 4 command bytes went out and echoed.
    return SendData(kCommandSize, kEndCommand.data()) == kCommandSize;
}

void CEComCommand::EndOnError(ErrorKind kind, std::uint16_t number) {
    // Closing comes first; error numbers keep their block number, 0 outside the block transfer.
    m_port.ClosePort();
    m_outcome.error = kind;
    m_outcome.errorBlock = number;
}

}  // namespace tav
