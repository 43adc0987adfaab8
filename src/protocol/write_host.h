#pragma once
// How a write reaches its front end (the Qt window, the terminal, a test):
// the Writing prompt, the progress bar, the message boxes, the end of the
// write and the debugger output. The protocol reports what happens to the
// write's runner (ProtocolEvents), never to the front end; the job layer
// chooses the boxes and their words. Every call is made on the write's worker
// thread; a front end that owns windows runs the call on its own thread and
// returns when it is done there.
#include <cstdint>
#include <string>

#include "protocol/protocol_events.h"

namespace tav {

// Captions of the boxes; the front end resolves them to their texts.
enum class Caption : std::uint8_t {
    Error,     // str::ErrorCaption "Error"
    Complete,  // str::CompleteCaption "Complete"
    Tav,       // str::AppCaption "TAV"
    AppName,   // the application's name: the program file's name without its extension
};

enum class Icon : std::uint8_t { None, Information, Warning, Error };

// The button of an OK/Cancel question that Enter gives: Cancel where an OK
// would harm the radio.
enum class DefaultButton : std::uint8_t { Ok, Cancel };

// Where a block transfer stands (ProgressOf in job/write_progress.h).
struct TransferProgress {
    int done = 0;          // blocks acknowledged
    int total = 0;         // blocks of the image
    int percent = 0;       // done of total, rounded down
    double rate = 0;       // KiB per second (a block carries 1 KiB); 0 while unknown
    int secondsLeft = -1;  // at that rate; -1 while unknown
};

class WriteHost {
  public:
    virtual ~WriteHost() = default;
    // The Writing prompt has its window.
    virtual bool WritingPromptShown() = 0;
    // Closes the prompt if it exists; true when it did. The write's run
    // (job/write_run.h) knows when the prompt is up and calls this once; a
    // front end without a window for it has nothing to close and says true.
    virtual bool CloseWritingPrompt() = 0;
    // Moves the progress bar (range 0 .. block count).
    virtual void SetProgress(int position) = 0;
    // Shows a box owned by the main window; returns when it is dismissed.
    virtual void ShowMessage(const std::string& text, Caption caption, Icon icon) = 0;
    // An OK/Cancel question; true for OK.
    virtual bool AskOkCancel(const std::string& text, Caption caption, Icon icon) = 0;
    // The write has ended: controls enabled again, folder timer re-armed at 1000 ms.
    virtual void WriteFinished(WriteResult result) = 0;
    // A line for the platform's debugger output.
    virtual void DebugOutput(const std::string& text) = 0;
    // A numbered error ("Error : NN ...", caption Error, error icon) and,
    // for errors 01, 04 and 10, why it happened and what to do (`detail`,
    // empty for the others). Returns when the box is dismissed. A window puts
    // both in the one box; the default shows the error's box and then hands
    // the detail to ShowErrorDetail, which is how a terminal keeps the
    // error's text alone on stdout.
    virtual void ShowCommError(const std::string& text, const std::string& detail) {
        ShowMessage(text, Caption::Error, Icon::Error);
        if (!detail.empty()) ShowErrorDetail(detail);
    }
    // The detail of the error just shown, after its box was dismissed (see
    // ShowCommError). A host that says nothing more leaves it out.
    virtual void ShowErrorDetail(const std::string& text) { (void)text; }
    // The radio is awaited: at most `msLeft` more milliseconds before the
    // write gives up (error 10). Called as the wait begins and after each
    // attempt that went by without the radio.
    virtual void RadioAwaited(unsigned msLeft) { (void)msLeft; }
    // A block goes out again: `attempt` (2 ..) of `attempts`.
    virtual void BlockRetry(std::uint16_t block, int attempt, int attempts, RetryReason reason) {
        (void)block, (void)attempt, (void)attempts, (void)reason;
    }
    // After each acknowledged block, beside SetProgress: the numbers of the
    // transfer, timed on the write's clock from the end of the wait for the
    // radio.
    virtual void TransferAdvanced(const TransferProgress& progress) { (void)progress; }
    // The write's port has just been opened and the radio is awaited. A
    // terminal says here to switch the radio on, so that the words never
    // come before a port that cannot be opened; a window shows its prompt
    // from the start of the write and leaves this out.
    virtual void PortOpened() {}
};

}  // namespace tav
