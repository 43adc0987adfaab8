#pragma once
// What the protocol of a write tells whoever runs it (job/write_thread): the
// calls it makes, and nothing else. The runner answers them for its front
// end (WriteHost in protocol/write_host.h). Every call is made on the write's
// worker thread.
#include <cstdint>
#include <string>

namespace tav {

// Why a block is sent again.
enum class RetryReason : std::uint8_t {
    NoAnswer,    // no reply within the time-out
    Refused,     // a reply other than the acknowledgement
    SendFailed,  // the frame did not go out whole (its echo was wrong)
};

// The outcome of a write as the settings file records it.
enum class WriteResult : std::uint8_t { Failed = 0, Finished = 1 };

class ProtocolEvents {
  public:
    virtual ~ProtocolEvents() = default;
    // A line for the platform's debugger output.
    virtual void DebugOutput(const std::string& text) = 0;
    // The write's port has just been opened; the radio is awaited next.
    virtual void PortOpened() = 0;
    // The radio is awaited: at most `msLeft` more milliseconds before the
    // write gives up (error 10). Called as the wait begins and after each
    // attempt that went by without the radio.
    virtual void RadioAwaited(unsigned msLeft) = 0;
    // The radio has answered the synchronisation: the wait is over.
    virtual void RadioAnswered() = 0;
    // Cancel or a quit ended the wait for the radio; the port closes next.
    virtual void RadioWaitStopped() = 0;
    // The radio reports another product's code and the write may ask
    // whether to write all the same; true to go on.
    virtual bool AcceptOtherProduct() = 0;
    // Block `position` (1 ..) of the transfer was acknowledged.
    virtual void SetProgress(int position) = 0;
    // A block goes out again: `attempt` (2 ..) of `attempts`.
    virtual void BlockRetry(std::uint16_t block, int attempt, int attempts, RetryReason reason) = 0;
};

}  // namespace tav
