#pragma once
// One write as its front end runs it: the Writing prompt, up from the start
// of the write until the radio answers, the wait for it is stopped or an
// error is shown, and every change that the course of the write makes to
// its stop request, in one place. The window's worker, `tav-cli write` and
// each port of `tav-cli station` run their writes through it.
#include <atomic>
#include <string>

#include "protocol/clock.h"
#include "protocol/protocol_events.h"
#include "protocol/write_host.h"
#include "protocol/write_state.h"

namespace tav {

class WriteRun {
  public:
    // A write whose Writing prompt is up. `host` and `state` outlive the run.
    WriteRun(WriteHost& host, WriteState& state) : m_host(host), m_state(state) {}
    WriteRun(const WriteRun&) = delete;
    WriteRun& operator=(const WriteRun&) = delete;

    WriteHost& Host() const { return m_host; }
    WriteState& State() const { return m_state; }

    // The prompt is up again, for the next write on the same state (a
    // station's next round).
    void OpenPrompt() { m_promptOpen.store(true); }
    bool PromptOpen() const { return m_promptOpen.load(); }

    // Ctrl-C, SIGTERM, SIGHUP: Cancel while the prompt is up (the radio is
    // awaited), the quit request afterwards, so that a transfer ends with the
    // end command. Atomics only: a signal handler calls it.
    void Interrupt() { m_state.stopRequest.store(m_promptOpen.load() ? StopCancel : StopQuit); }

    // The radio has answered: the prompt closes.
    void RadioAnswered();
    // A cancel or a quit ended the wait for the radio: the prompt closes
    // before the port does. A cancel is answered once the prompt is gone; a
    // quit stays for the front end, which ends the program.
    void WaitStopped();
    // A numbered error: the prompt closes first (a cancel that came meanwhile
    // is settled by it), then the error's box with its detail.
    void ShowError(const std::string& text, const std::string& detail);
    // The write has ended with `result`: a cancel is cleared, the result is
    // kept for the settings file, and then the front end is told
    // (WriteFinished), so that a window given back already holds both. True
    // when a quit was requested: the front end ends the program.
    bool Finish(WriteResult result);

  private:
    // True when the prompt was up and the front end closed it.
    bool ClosePrompt() { return m_promptOpen.exchange(false) && m_host.CloseWritingPrompt(); }
    // Cancel answered: the write goes on as far as its requests go.
    void SettleCancel();

    WriteHost& m_host;
    WriteState& m_state;
    // Read by a signal handler and by a station's main thread.
    std::atomic<bool> m_promptOpen{true};
};

// What the protocol tells the runner of a write, answered for the front end
// through the run: the prompt's transitions, the question about another
// product in the front end's box, and each step of the progress with the
// transfer's numbers, timed on the write's clock from the end of the wait
// for the radio. The rest goes on to the front end as it came.
class WriteRunEvents final : public ProtocolEvents {
  public:
    WriteRunEvents(WriteRun& run, Clock& clock, int blocks) : m_run(run), m_clock(clock), m_blocks(blocks) {}

    void DebugOutput(const std::string& text) override { m_run.Host().DebugOutput(text); }
    void PortOpened() override { m_run.Host().PortOpened(); }
    void RadioAwaited(unsigned msLeft) override { m_run.Host().RadioAwaited(msLeft); }
    void RadioAnswered() override;
    void RadioWaitStopped() override { m_run.WaitStopped(); }
    bool AcceptOtherProduct() override;
    void SetProgress(int position) override;
    void BlockRetry(std::uint16_t block, int attempt, int attempts, RetryReason reason) override {
        m_run.Host().BlockRetry(block, attempt, attempts, reason);
    }

  private:
    WriteRun& m_run;
    Clock& m_clock;
    int m_blocks;
    bool m_started = false;
    std::int64_t m_start = 0;
};

}  // namespace tav
