/*
 * Computes a transfer's progress numbers and formats the texts shown during and after a write:
 * progress, time left, the radio wait, a block retry and the last result. ProgressOf fills what
 * ProgressText formats, and ProgressText formats the time left through TimeLeftText.
 */
#include "job/write_progress.h"

#include <cstdio>
#include <ctime>

#include "app/local_time.h"

namespace tav {

TransferProgress ProgressOf(int done, int total, double seconds) {
    TransferProgress p;
    p.done = done;
    p.total = total;
    // Widened to 64 bits so done times 100 cannot overflow; for example, 12 of 40 gives 1200 / 40
    // = 30.
    if (total > 0 && done > 0) p.percent = int(std::int64_t(done) * 100 / total);
    if (seconds > 0 && done > 0) {
        p.rate = done / seconds;  // a block carries 1 KiB of the image
        const int remaining = total > done ? total - done : 0;
        // Rate is in blocks per second, and the time left is rounded to the nearest second: 28
        // remaining at 3.9 gives 7.18, shown as 0:07.
        p.secondsLeft = int(remaining / p.rate + 0.5);
    }
    return p;
}

std::string TimeLeftText(int seconds) {
    if (seconds < 0) return "--:--";
    char text[32];
    std::snprintf(text, sizeof text, "%d:%02d", seconds / 60, seconds % 60);
    return text;
}

std::string ProgressText(const TransferProgress& progress) {
    char text[128];
    int n = std::snprintf(text, sizeof text, "block %d of %d  %d%%", progress.done, progress.total,
                          progress.percent);
    // The tail is added only when a rate is known and the first part fit, because snprintf
    // truncates otherwise.
    if (progress.rate > 0 && n > 0 && n < int(sizeof text))
        std::snprintf(text + n, sizeof text - std::size_t(n), "  %.1f KiB/s  %s left", progress.rate,
                      TimeLeftText(progress.secondsLeft).c_str());
    return text;
}

std::string RadioWaitText(const std::string& port, unsigned msLeft) {
    // Rounded up: 15001 ms shows 16 s, and 0 ms shows 0.
    const unsigned seconds = (msLeft + 999) / 1000;
    return port + ": waiting for the radio, " + std::to_string(seconds) + " s left";
}

std::string BlockRetryText(std::uint16_t block, int attempt, int attempts, RetryReason reason) {
    const char* why = "no answer";
    if (reason == RetryReason::Refused) why = "not acknowledged";
    if (reason == RetryReason::SendFailed) why = "echo wrong";
    char text[96];
    std::snprintf(text, sizeof text, "block 0x%02X: %s, try %d of %d", unsigned(block), why, attempt,
                  attempts);
    return text;
}

std::string LastResultText(const std::string& verdict, std::chrono::system_clock::time_point end) {
    // Its lines joined by " / ", blank lines and trailing blanks left out.
    std::string text;
    std::size_t from = 0;
    // Using <= lets an empty verdict, or a last line without a newline, be read once; empty pieces
    // are skipped below.
    while (from <= verdict.size()) {
        std::size_t to = verdict.find('\n', from);
        if (to == std::string::npos) to = verdict.size();
        std::string line = verdict.substr(from, to - from);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) text += (text.empty() ? "" : " / ") + line;
        from = to + 1;
    }
    // Stays --:--:-- when the local time cannot be had.
    char clock[16] = "--:--:--";
    std::tm local{};
    if (LocalTime(std::chrono::system_clock::to_time_t(end), &local))
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    return std::string("Last write ") + clock + ": " + text;
}

}  // namespace tav
