#include "job/write_thread.h"

#include "app/settings.h"
#include "protocol/ecom_command.h"

namespace tav {

WriteThreadOutcome WriteThread(const WriteJob& job, WriteHost& host, CommDevice& device, Clock& clock,
                               RunMode runMode) {
    WriteThreadOutcome outcome;
    // 1. Stopping the folder timer is the front end's business before it starts us.
    // 2. Wait for the Writing prompt's window, every 100 ms, for a bounded time.
    for (unsigned waited = 0;; waited += 100) {
        if (host.writingPromptShown()) {
            outcome.promptShown = true;
            break;
        }
        if (waited >= kPromptWaitMs) break;
        clock.Sleep(100);
    }
    {
        // 3. The protocol object of this write.
        CEComCommand command(device, clock, host, g_stopRequest, g_containerFile);
        command.m_portNumber = job.portNumber;
        command.m_baudRate = job.baudRate;
        command.m_cableCode = job.cableCode;
        command.m_runMode = runMode;
        // 4. The write; every message of it is shown inside.
        if (outcome.promptShown && job.transfer != nullptr) outcome.result = command.RunWrite(*job.transfer);
        // 5-6. Controls and timer.
        host.writeFinished(outcome.result);
        // 7-8. The stop request: a cancel is cleared, a quit is handed on.
        const int request = g_stopRequest.load();
        if (request == 2)
            g_stopRequest.store(0);
        else if (request > 0)
            outcome.quitRequested = true;
        // 9. The result for the settings file.
        g_lastResult.store(outcome.result == WriteResult::Finished);
        // 10. The protocol object closes the port if a step left it open.
    }
    return outcome;
}

}  // namespace tav
