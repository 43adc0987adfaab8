#pragma once
// A write host for tests: records what the write showed and asked, answers
// questions as scripted, and has a Writing prompt that is open until the
// write closes it.
#include <functional>
#include <string>
#include <vector>

#include "protocol/write_host.h"

namespace tav::test {

class RecordingWriteHost final : public WriteHost {
  public:
    struct Message {
        std::string text;
        Caption caption;
        Icon icon;
    };

    // ---- script
    bool promptOpen = true;               // the prompt exists and has its window
    bool answerOk = false;                // the answer to AskOkCancel
    std::function<void(int)> onProgress;  // e.g. to ask for a quit after block k

    // ---- record
    std::vector<Message> messages;
    std::vector<Message> questions;
    std::vector<int> progress;
    std::vector<std::string> debugLines;
    std::vector<std::string> details;  // ShowErrorDetail, in order
    std::vector<unsigned> waits;       // RadioAwaited: the ms left, in order
    struct Retry {
        std::uint16_t block;
        int attempt;
        int attempts;
        RetryReason reason;
    };
    std::vector<Retry> retries;
    std::vector<TransferProgress> transfers;
    int promptCloses = 0;
    std::function<void()> onPromptClose;
    int finishedCalls = 0;
    WriteResult finishedResult = WriteResult::Failed;
    std::function<void()> onFinished;  // e.g. to see the state the front end is given back

    bool WritingPromptShown() override { return promptOpen; }
    bool CloseWritingPrompt() override {
        if (!promptOpen) return false;
        promptOpen = false;
        ++promptCloses;
        if (onPromptClose) onPromptClose();
        return true;
    }
    void SetProgress(int position) override {
        progress.push_back(position);
        if (onProgress) onProgress(position);
    }
    void ShowMessage(const std::string& text, Caption caption, Icon icon) override {
        messages.push_back({text, caption, icon});
    }
    bool AskOkCancel(const std::string& text, Caption caption, Icon icon) override {
        questions.push_back({text, caption, icon});
        return answerOk;
    }
    void WriteFinished(WriteResult result) override {
        ++finishedCalls;
        finishedResult = result;
        if (onFinished) onFinished();
    }
    void DebugOutput(const std::string& text) override { debugLines.push_back(text); }
    void ShowErrorDetail(const std::string& text) override { details.push_back(text); }
    void RadioAwaited(unsigned msLeft) override { waits.push_back(msLeft); }
    void BlockRetry(std::uint16_t block, int attempt, int attempts, RetryReason reason) override {
        retries.push_back({block, attempt, attempts, reason});
    }
    void TransferAdvanced(const TransferProgress& p) override { transfers.push_back(p); }

    std::string lastMessage() const { return messages.empty() ? std::string() : messages.back().text; }
};

}  // namespace tav::test
