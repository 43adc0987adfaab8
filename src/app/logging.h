#pragma once
// The optional debug log: one timestamped line per call, appended to
// DebugLog.txt in the program folder. Lines end in CR LF on every platform.
// A failure to write never reaches the caller. A file that would grow past
// its bound (kMaxLogFileBytes) is renamed to the one old file kept
// (DebugLog.old.txt, replacing the one before) and the line starts a new file.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tav {

// A local time with milliseconds, as the log's timestamp shows it.
struct LogTime {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;
    int hour = 0;  // 0 to 23
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// The current local time (the default time source of the log).
LogTime LocalTimeNow();

// "%04d/%02d/%02d %02d:%02d:%02d.%03d :"
std::string FormatLogTimestamp(const LogTime& time);

class Logging {
  public:
    using TimeSource = std::function<LogTime()>;

    // Only stores its arguments; the file is touched by WriteLog.
    Logging(std::string folder, std::string logFileName, int level);
    virtual ~Logging();

    // Writes one line when the level is non-zero. Never reports a failure.
    // prefix goes before the timestamp (a station names the port of the
    // line's write there); a single write's lines have none. The whole line
    // goes out in one write, so lines of writes that run side by side never
    // mix.
    void WriteLog(std::string_view text, std::string_view prefix = {}) noexcept;

    int level() const { return m_level; }

    // Replaces the clock the timestamps are taken from (tests).
    void SetTimeSource(TimeSource source) { m_timeSource = std::move(source); }
    // The size the file may reach before it is renamed; 0: no bound.
    void SetMaxFileBytes(std::uintmax_t bytes) { m_maxFileBytes = bytes; }

  private:
    int m_level;
    std::string m_folder;
    std::string m_logFileName;
    TimeSource m_timeSource;
    std::uintmax_t m_maxFileBytes;
};

// Where the log lines of one write go: a log (none: nothing is written) and
// the text put before each of its lines.
class LogSink {
  public:
    LogSink() = default;
    explicit LogSink(Logging* log, std::string prefix = {}) : m_log(log), m_prefix(std::move(prefix)) {}

    // Lines are written at all (lets per-byte lines skip their formatting).
    bool enabled() const { return m_log != nullptr && m_log->level() != 0; }
    void Write(std::string_view text) const {
        if (m_log) m_log->WriteLog(text, m_prefix);
    }

  private:
    Logging* m_log = nullptr;
    std::string m_prefix;
};

// The size past which the log file is renamed to the old file and begun
// anew: with every line on, a full write logs some 40 MB.
inline constexpr std::uintmax_t kMaxLogFileBytes = 10 * 1024 * 1024;

// The old file kept beside a log: "DebugLog.old.txt" for "DebugLog.txt".
std::string OldLogPath(const std::string& path);

// The longest log file path written to; a longer one drops the line.
inline constexpr size_t kMaxLogPathLength = 511;

// Whether WriteLog adds a line feed after this message: P < L - 2, with L the
// message length and P the position of its first line feed (-1 for none).
bool LogNeedsLineFeed(std::string_view message);

}  // namespace tav
