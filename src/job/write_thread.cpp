#include "job/write_thread.h"

#include "job/write_progress.h"
#include "protocol/ecom_command.h"

namespace tav {

namespace {

// Passes every call on to the front end's host, keeps the text of the last
// box shown (the write's verdict or error), and adds the transfer's numbers
// to each step of the progress, timed on the write's clock from the end of
// the wait for the radio (when the prompt goes).
class RememberingHost final : public WriteHost {
  public:
    RememberingHost(WriteHost& host, Clock& clock, int blocks)
        : m_host(host), m_clock(clock), m_blocks(blocks) {}
    bool writingPromptShown() override { return m_host.writingPromptShown(); }
    bool closeWritingPrompt() override {
        if (!m_started) {
            m_started = true;
            m_start = m_clock.Now();
        }
        return m_host.closeWritingPrompt();
    }
    void setProgress(int position) override {
        m_host.setProgress(position);
        if (position <= 0 || !m_started) return;
        const std::int64_t frequency = m_clock.Frequency();
        const double seconds = double(m_clock.Now() - m_start) / double(frequency != 0 ? frequency : 1000);
        m_host.transferProgress(ProgressOf(position, m_blocks, seconds));
    }
    void radioAwaited(unsigned msLeft) override { m_host.radioAwaited(msLeft); }
    void blockRetry(std::uint16_t block, int attempt, int attempts, RetryReason reason) override {
        m_host.blockRetry(block, attempt, attempts, reason);
    }
    void showMessage(const std::string& text, Caption caption, Icon icon) override {
        lastMessage = text;
        m_host.showMessage(text, caption, icon);
    }
    bool askOkCancel(const std::string& text, Caption caption, Icon icon) override {
        return m_host.askOkCancel(text, caption, icon);
    }
    void writeFinished(WriteResult result) override { m_host.writeFinished(result); }
    void debugOutput(const std::string& text) override { m_host.debugOutput(text); }
    void showCommError(const std::string& text, const std::string& detail) override {
        lastMessage = text;
        m_host.showCommError(text, detail);
    }
    void showErrorDetail(const std::string& text) override { m_host.showErrorDetail(text); }
    void portOpened() override { m_host.portOpened(); }

    std::string lastMessage;

  private:
    WriteHost& m_host;
    Clock& m_clock;
    int m_blocks;
    bool m_started = false;
    std::int64_t m_start = 0;
};

}  // namespace

WriteThreadOutcome WriteThread(const WriteJob& job, WriteState& state, WriteHost& frontHost,
                               CommDevice& device, Clock& clock, RunMode runMode) {
    WriteThreadOutcome outcome;
    RememberingHost remembering(frontHost, clock,
                                job.transfer != nullptr ? int(job.transfer->blocks.size()) : 0);
    WriteHost& host = remembering;
    // The front end has stopped its folder timer before it started this thread.
    // Wait for the Writing prompt's window, every 100 ms, for a bounded time.
    for (unsigned waited = 0;; waited += 100) {
        if (host.writingPromptShown()) {
            outcome.promptShown = true;
            break;
        }
        if (waited >= kPromptWaitMs) break;
        clock.Sleep(100);
    }
    {
        // The protocol object of this write.
        CEComCommand command(device, clock, host, state);
        command.m_portNumber = job.portNumber;
        command.m_baudRate = job.baudRate;
        command.m_cableCode = job.cableCode;
        command.m_runMode = runMode;
        // The write; every message of it is shown inside.
        if (outcome.promptShown && job.transfer != nullptr) outcome.result = command.RunWrite(*job.transfer);
        outcome.transferStopped = command.transferStopped();
        outcome.radioProductCode = command.radioProductCode();
        outcome.lastMessage = remembering.lastMessage;
        // The front end enables its controls again and re-arms its folder timer.
        host.writeFinished(outcome.result);
        // The stop request: a cancel is cleared, a quit is handed on.
        const int request = state.stopRequest.load();
        if (request == StopCancel)
            state.stopRequest.store(StopGoOn);
        else if (request > StopGoOn)
            outcome.quitRequested = true;
        // The result for the settings file.
        state.lastResult.store(outcome.result == WriteResult::Finished);
        // Leaving the block, the protocol object closes the port if a step left it open.
    }
    return outcome;
}

}  // namespace tav
