// The Writing prompt and the stop request over the course of a write: what
// each event closes and what it leaves of the request.
#include <gtest/gtest.h>

#include "job/write_run.h"
#include "recording_write_host.h"

namespace tav {
namespace {

enum class Event { RadioAnswered, WaitStopped, ErrorShown, Finished, Interrupted };
const char* const kEventNames[] = {"radio answered", "wait stopped", "error shown", "finished",
                                   "interrupted"};

TEST(WriteRun, PromptAndStopRequestThroughTheWrite) {
    struct Case {
        StopRequest before;
        bool promptOpen;
        Event event;
        bool closes;
        StopRequest after;
    };
    const Case cases[] = {
        // The radio answers: the prompt goes, a cancel given that moment
        // stops the transfer.
        {StopGoOn, true, Event::RadioAnswered, true, StopGoOn},
        {StopCancel, true, Event::RadioAnswered, true, StopCancel},
        {StopGoOn, false, Event::RadioAnswered, false, StopGoOn},
        // A stopped wait: the cancel is answered by the prompt's going, a
        // quit stays for the front end.
        {StopCancel, true, Event::WaitStopped, true, StopGoOn},
        {StopQuit, true, Event::WaitStopped, true, StopQuit},
        {StopCancel, false, Event::WaitStopped, false, StopCancel},
        // An error: the prompt goes before the box and settles a cancel
        // that came meanwhile; nothing else.
        {StopCancel, true, Event::ErrorShown, true, StopGoOn},
        {StopGoOn, true, Event::ErrorShown, true, StopGoOn},
        {StopQuit, true, Event::ErrorShown, true, StopQuit},
        {StopPause, true, Event::ErrorShown, true, StopPause},
        {StopCancel, false, Event::ErrorShown, false, StopCancel},
        {StopQuit, false, Event::ErrorShown, false, StopQuit},
        // The end: a cancel is cleared, a quit and an open quit question stay.
        {StopCancel, true, Event::Finished, false, StopGoOn},
        {StopCancel, false, Event::Finished, false, StopGoOn},
        {StopQuit, false, Event::Finished, false, StopQuit},
        {StopPause, false, Event::Finished, false, StopPause},
        // Ctrl-C or a signal: Cancel while the radio is awaited, a quit after.
        {StopGoOn, true, Event::Interrupted, false, StopCancel},
        {StopGoOn, false, Event::Interrupted, false, StopQuit},
        {StopPause, true, Event::Interrupted, false, StopCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "request " << c.before << (c.promptOpen ? ", prompt up, " : ", no prompt, ")
                     << kEventNames[int(c.event)]);
        test::RecordingWriteHost host;
        OwnedWriteState own;
        WriteState state = own.Bind();
        WriteRun run(host, state);
        if (!c.promptOpen) {
            run.RadioAnswered();
            // A terminal has no window to ask: the run alone knows the prompt has gone.
            host.promptOpen = true;
            host.promptCloses = 0;
        }
        std::size_t boxesAtClose = 0;
        host.onPromptClose = [&] { boxesAtClose = host.messages.size(); };
        own.stopRequest = c.before;

        switch (c.event) {
            case Event::RadioAnswered:
                run.RadioAnswered();
                break;
            case Event::WaitStopped:
                run.WaitStopped();
                break;
            case Event::ErrorShown:
                run.ShowError("Error : 10\nTime out error.", "");
                ASSERT_EQ(host.messages.size(), 1u);
                EXPECT_EQ(boxesAtClose, 0u);  // the prompt was gone before the box came
                break;
            case Event::Finished:
                EXPECT_EQ(run.Finish(WriteResult::Failed), c.after == StopQuit);
                EXPECT_EQ(host.finishedCalls, 1);
                break;
            case Event::Interrupted:
                run.Interrupt();
                break;
        }
        EXPECT_EQ(host.promptCloses, c.closes ? 1 : 0);
        EXPECT_EQ(run.PromptOpen(), c.promptOpen && !c.closes);
        EXPECT_EQ(own.stopRequest.load(), c.after);
    }
}

// The front end is given its window back with the write's state settled: a
// Close at once writes this write's result, and no cancel outlives it.
TEST(WriteRun, FinishSettlesTheStateBeforeTheFrontEndIsTold) {
    for (const WriteResult result : {WriteResult::Finished, WriteResult::Failed}) {
        test::RecordingWriteHost host;
        OwnedWriteState own;
        WriteState state = own.Bind();
        WriteRun run(host, state);
        own.lastResult = result != WriteResult::Finished;  // the write before ended otherwise
        own.stopRequest = StopCancel;
        int requestSeen = -1;
        bool resultSeen = false;
        host.onFinished = [&] {
            requestSeen = own.stopRequest.load();
            resultSeen = own.lastResult.load();
        };
        EXPECT_FALSE(run.Finish(result));
        EXPECT_EQ(host.finishedResult, result);
        EXPECT_EQ(requestSeen, StopGoOn);
        EXPECT_EQ(resultSeen, result == WriteResult::Finished);
    }
}

}  // namespace
}  // namespace tav
