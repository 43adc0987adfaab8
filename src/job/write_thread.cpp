#include "job/write_thread.h"

#include "job/write_report.h"

namespace tav {

namespace {

OtherProduct OtherProductRule(RunMode runMode) {
    return runMode == Manufacturing ? OtherProduct::Asked : OtherProduct::Refused;
}

}  // namespace

ProtocolOutcome RunReportedWrite(CommPort& port, Clock& clock, WriteRun& run, RunMode runMode,
                                 TransferRecord& transfer) {
    WriteRunEvents events(run, clock, int(transfer.blocks.size()));
    CEComCommand command(port, clock, events, run.State(), OtherProductRule(runMode));
    const ProtocolOutcome outcome = command.RunWrite(transfer);
    ShowProtocolEnd(outcome, port.Settings().portNumber, run);
    return outcome;
}

WriteThreadOutcome WriteThread(const WriteJob& job, WriteRun& run, CommDevice& device, Clock& clock,
                               RunMode runMode, const std::string& deviceName) {
    // The log keeps this write's lines in one file.
    const LoggedWrite logged(run.State().log.log());
    WriteThreadOutcome outcome;
    WriteHost& host = run.Host();
    // The flight recorder: every write keeps its line's exchange.
    auto trace = std::make_shared<LineTrace>();
    RecordingCommDevice recorder(device, clock, *trace, deviceName);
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
        // The port of this write; its debugger lines go the way the protocol's do.
        WritePort port(recorder, PortSettingsOf(job), clock, run.State().stopBits, run.State().log,
                       [&host](const std::string& text) { host.DebugOutput(text); });
        // The write, and what is shown of its end.
        if (outcome.promptShown && job.transfer != nullptr) {
            static_cast<ProtocolOutcome&>(outcome) =
                RunReportedWrite(port, clock, run, runMode, *job.transfer);
        }
        // The stop request settled, the result kept, and the front end told:
        // it enables its controls again and re-arms its folder timer.
        outcome.quitRequested = run.Finish(outcome.result);
        // The port closes here if a step left it open.
    }
    outcome.trace = std::move(trace);
    return outcome;
}

WriteThreadOutcome WriteThread(const WriteJob& job, WriteState& state, WriteHost& host, CommDevice& device,
                               Clock& clock, RunMode runMode, const std::string& deviceName) {
    WriteRun run(host, state);
    return WriteThread(job, run, device, clock, runMode, deviceName);
}

WriteThreadOutcome RunWriteOnDevice(const WriteJob& job, WriteRun& run, const std::string& device,
                                    RunMode runMode) {
    auto comm = MakePlatformCommDevice([device](int) { return device; });
    SteadyClock clock;
    return WriteThread(job, run, *comm, clock, runMode, device);
}

}  // namespace tav
