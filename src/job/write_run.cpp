/*
 * Ties the end of a write's wait and transfer to its host: it closes the radio prompt, settles a
 * cancel request back to go-on, and times progress once the radio has answered.
 */
#include "job/write_run.h"

#include "app/string_table.h"
#include "job/write_progress.h"

namespace tav {

void WriteRun::SettleCancel() {
    int cancelled = StopCancel;
    // Only a pending StopCancel is reset; any other request is kept, so Finish's later check sees
    // only what is not a cancel.
    m_state.stopRequest.compare_exchange_strong(cancelled, StopGoOn);
}

void WriteRun::RadioAnswered() {
    ClosePrompt();
}

void WriteRun::WaitStopped() {
    if (ClosePrompt()) SettleCancel();
}

void WriteRun::ShowError(const std::string& text, const std::string& detail) {
    if (ClosePrompt()) SettleCancel();
    m_host.ShowCommError(text, detail);
}

bool WriteRun::Finish(WriteResult result) {
    SettleCancel();
    const bool quit = m_state.stopRequest.load() > StopGoOn;
    m_state.lastResult.store(result == WriteResult::Finished);
    m_host.WriteFinished(result);
    return quit;
}

void WriteRunEvents::RadioAnswered() {
    m_started = true;
    m_start = m_clock.Now();
    m_run.RadioAnswered();
}

bool WriteRunEvents::AcceptOtherProduct() {
    return m_run.Host().AskOkCancel(LoadString(str::ProductMismatch), Caption::AppName, Icon::Warning);
}

void WriteRunEvents::SetProgress(int position) {
    WriteHost& host = m_run.Host();
    host.SetProgress(position);
    // Before the radio answered there is no start time to measure from.
    if (position <= 0 || !m_started) return;
    const std::int64_t frequency = m_clock.Frequency();
    // Clock ticks are divided by ticks per second, and a zero frequency falls back to 1000.
    const double seconds = double(m_clock.Now() - m_start) / double(frequency != 0 ? frequency : 1000);
    host.TransferAdvanced(ProgressOf(position, m_blocks, seconds));
}

}  // namespace tav
