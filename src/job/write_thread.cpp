#include "job/write_thread.h"

#include "app/string_table.h"
#include "job/write_progress.h"
#include "job/write_report.h"

namespace tav {

namespace {

// Passes the protocol's calls on to the front end's host and answers the
// protocol's own: the prompt goes when the radio answers or the wait is
// stopped, and the question about another product is asked in the front
// end's box. Adds the transfer's numbers to each step of the progress,
// timed on the write's clock from the end of the wait for the radio.
class ReportingHost final : public WriteHost {
  public:
    ReportingHost(WriteHost& host, Clock& clock, WriteState& state, int blocks)
        : m_host(host), m_clock(clock), m_state(state), m_blocks(blocks) {}
    bool WritingPromptShown() override { return m_host.WritingPromptShown(); }
    bool CloseWritingPrompt() override { return m_host.CloseWritingPrompt(); }
    void RadioAnswered() override {
        m_started = true;
        m_start = m_clock.Now();
        m_host.CloseWritingPrompt();
    }
    void RadioWaitStopped() override {
        // The prompt goes before the port closes; a cancel is answered once
        // the prompt is gone, a quit stays for the front end.
        if (m_host.CloseWritingPrompt() && m_state.stopRequest.load() == StopCancel)
            m_state.stopRequest.store(StopGoOn);
    }
    bool AcceptOtherProduct() override {
        return m_host.AskOkCancel(LoadString(str::ProductMismatch), Caption::AppName, Icon::Warning);
    }
    void SetProgress(int position) override {
        m_host.SetProgress(position);
        if (position <= 0 || !m_started) return;
        const std::int64_t frequency = m_clock.Frequency();
        const double seconds = double(m_clock.Now() - m_start) / double(frequency != 0 ? frequency : 1000);
        m_host.TransferAdvanced(ProgressOf(position, m_blocks, seconds));
    }
    void RadioAwaited(unsigned msLeft) override { m_host.RadioAwaited(msLeft); }
    void BlockRetry(std::uint16_t block, int attempt, int attempts, RetryReason reason) override {
        m_host.BlockRetry(block, attempt, attempts, reason);
    }
    void ShowMessage(const std::string& text, Caption caption, Icon icon) override {
        m_host.ShowMessage(text, caption, icon);
    }
    bool AskOkCancel(const std::string& text, Caption caption, Icon icon) override {
        return m_host.AskOkCancel(text, caption, icon);
    }
    void WriteFinished(WriteResult result) override { m_host.WriteFinished(result); }
    void DebugOutput(const std::string& text) override { m_host.DebugOutput(text); }
    void ShowCommError(const std::string& text, const std::string& detail) override {
        m_host.ShowCommError(text, detail);
    }
    void ShowErrorDetail(const std::string& text) override { m_host.ShowErrorDetail(text); }
    void PortOpened() override { m_host.PortOpened(); }

  private:
    WriteHost& m_host;
    Clock& m_clock;
    WriteState& m_state;
    int m_blocks;
    bool m_started = false;
    std::int64_t m_start = 0;
};

OtherProduct OtherProductRule(RunMode runMode) {
    return runMode == Manufacturing ? OtherProduct::Asked : OtherProduct::Refused;
}

}  // namespace

ProtocolOutcome RunReportedWrite(CommPort& port, Clock& clock, WriteHost& host, WriteState& state,
                                 RunMode runMode, TransferRecord& transfer) {
    ReportingHost reporting(host, clock, state, int(transfer.blocks.size()));
    CEComCommand command(port, clock, reporting, state, OtherProductRule(runMode));
    const ProtocolOutcome outcome = command.RunWrite(transfer);
    ShowProtocolEnd(outcome, port.Settings().portNumber, host, state);
    return outcome;
}

WriteThreadOutcome WriteThread(const WriteJob& job, WriteState& state, WriteHost& host, CommDevice& device,
                               Clock& clock, RunMode runMode) {
    WriteThreadOutcome outcome;
    // The front end has stopped its folder timer before it started this thread.
    // Wait for the Writing prompt's window, every 100 ms, for a bounded time.
    for (unsigned waited = 0;; waited += 100) {
        if (host.WritingPromptShown()) {
            outcome.promptShown = true;
            break;
        }
        if (waited >= kPromptWaitMs) break;
        clock.Sleep(100);
    }
    {
        // The port of this write.
        WritePort port(device, PortSettingsOf(job), clock, host, state);
        // The write, and what is shown of its end.
        if (outcome.promptShown && job.transfer != nullptr) {
            const ProtocolOutcome end = RunReportedWrite(port, clock, host, state, runMode, *job.transfer);
            outcome.result = end.result;
            outcome.transferStopped = end.transferStopped;
            outcome.radioProductCode = end.radioProductCode;
            outcome.error = end.error;
            outcome.errorBlock = end.block;
            if (end.checkSumCompared && end.result != WriteResult::Finished)
                outcome.wrongCheckSum = end.dataSum;
        }
        // The front end enables its controls again and re-arms its folder timer.
        host.WriteFinished(outcome.result);
        // The stop request: a cancel is cleared, a quit is handed on.
        const int request = state.stopRequest.load();
        if (request == StopCancel)
            state.stopRequest.store(StopGoOn);
        else if (request > StopGoOn)
            outcome.quitRequested = true;
        // The result for the settings file.
        state.lastResult.store(outcome.result == WriteResult::Finished);
        // The port closes here if a step left it open.
    }
    return outcome;
}

WriteThreadOutcome RunWriteOnDevice(const WriteJob& job, WriteState& state, WriteHost& host,
                                    const std::string& device, RunMode runMode) {
    auto comm = MakePlatformCommDevice([device](int) { return device; });
    SteadyClock clock;
    return WriteThread(job, state, host, *comm, clock, runMode);
}

}  // namespace tav
