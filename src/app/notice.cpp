/*
 * Keeps process-wide notice state behind one mutex: the texts already said, those said before a
 * log exists, and the background log. Notice prints each new text to stderr and logs it or holds
 * it. SetNoticeLog replaces the log and replays the held texts in order.
 */
#include "app/notice.h"

#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "app/logging.h"

namespace tav {

namespace {

struct Notices {
    std::mutex mutex;
    std::set<std::string> said;
    std::vector<std::string> unlogged;  // said before a log was named
    std::unique_ptr<Logging> log;
};

Notices& State() {
    static Notices notices;
    return notices;
}

}  // namespace

void Notice(const std::string& text) {
    Notices& n = State();
    const std::lock_guard<std::mutex> lock(n.mutex);
    // Insert fails for a text said before, so a repeat is dropped before it is printed.
    if (!n.said.insert(text).second) return;
    std::cerr << text << '\n';
    std::cerr.flush();
    if (n.log)
        n.log->WriteLog(text);
    else
        n.unlogged.push_back(text);
}

void SetNoticeLog(const std::string& folder, const std::string& fileName) {
    Notices& n = State();
    const std::lock_guard<std::mutex> lock(n.mutex);
    // Resetting first destroys the old log, whose lines are in its file before the new log is
    // made.
    n.log.reset();
    if (fileName.empty()) return;
    n.log = std::make_unique<Logging>(folder, fileName, 1, LogWriting::Background);
    for (const std::string& text : n.unlogged) n.log->WriteLog(text);
    n.unlogged.clear();
}

void FlushNoticeLog() {
    Notices& n = State();
    const std::lock_guard<std::mutex> lock(n.mutex);
    if (n.log) n.log->Flush();
}

void ResetNotices() {
    Notices& n = State();
    const std::lock_guard<std::mutex> lock(n.mutex);
    n.said.clear();
    n.unlogged.clear();
    n.log.reset();
}

}  // namespace tav
