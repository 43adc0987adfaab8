#pragma once
// The optional debug log: one timestamped line per call, appended to
// DebugLog.txt in the program folder. Lines end in CR LF on every platform.
// A failure to write never reaches the caller. A file that would grow past
// its bound (kMaxLogFileBytes) is renamed to the one old file kept
// (DebugLog.old.txt, replacing the one before) and the line starts a new file;
// while a write runs the file is kept whole up to a hard bound
// (kHardLogFileFactor times the bound), so that a write's lines stay in one file.
//
// A log that writes in the background (LogWriting::Background) hands its
// lines to a writer thread of its own through a bounded queue: the caller
// only formats the line (its timestamp is taken then) and queues it. When the
// disk cannot keep up and the queue is full, lines are dropped, never the
// caller held, and one line saying how many went is written in their place.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// Who appends a log's lines to its file.
enum class LogWriting {
    InCaller,    // the caller of WriteLog, before it returns (a short-lived log)
    Background,  // the log's own writer thread, in the order the lines were made
};

class Logging {
  public:
    using TimeSource = std::function<LogTime()>;

    // Only stores its arguments; the file is touched by WriteLog, and a
    // background log's thread starts with its first line.
    Logging(std::string folder, std::string logFileName, int level,
            LogWriting writing = LogWriting::InCaller);
    // Every line made before is in the file when it returns.
    virtual ~Logging();
    Logging(Logging&& other) noexcept;
    Logging& operator=(Logging&& other) noexcept;

    // Writes one line when the level is non-zero. Never reports a failure and,
    // in the background, never waits on the disk. prefix goes before the
    // timestamp (a station names the port of the line's write there); a single
    // write's lines have none. The whole line goes out in one piece, so lines
    // of writes that run side by side never mix.
    void WriteLog(std::string_view text, std::string_view prefix = {}) noexcept;

    // A write whose lines go to this log begins or ends. Counted: while any
    // write runs, on this log or another of the same file, the file is only
    // renamed past the hard bound. Taken in the order of the lines around them.
    void WriteBegins() noexcept;
    void WriteEnds() noexcept;

    // Returns once every line made before the call is in the file (or was
    // dropped and counted there).
    void Flush() noexcept;

    int level() const { return m_level; }

    // Replaces the clock the timestamps are taken from (tests).
    void SetTimeSource(TimeSource source) { m_timeSource = std::move(source); }
    // The size the file may reach before it is renamed; 0: no bound.
    void SetMaxFileBytes(std::uintmax_t bytes) noexcept;
    // The bytes of lines the queue of a background log holds at most.
    void SetQueueBytes(std::size_t bytes) noexcept;
    // Runs on the writer thread before each batch of lines goes to the file
    // (a test holds the writer back with it, as a slow disk would).
    void SetBeforeBatch(std::function<void()> hook) noexcept;

  private:
    struct Queue;
    int m_level;
    TimeSource m_timeSource;
    std::unique_ptr<Queue> m_queue;
};

// Marks the lines of one write on its log: WriteBegins when made,
// WriteEnds when it goes. Nothing for a sink without a log.
class LoggedWrite {
  public:
    explicit LoggedWrite(Logging* log) : m_log(log && log->level() != 0 ? log : nullptr) {
        if (m_log) m_log->WriteBegins();
    }
    ~LoggedWrite() {
        if (m_log) m_log->WriteEnds();
    }
    LoggedWrite(const LoggedWrite&) = delete;
    LoggedWrite& operator=(const LoggedWrite&) = delete;

  private:
    Logging* m_log;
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
    // The log, for LoggedWrite; none: lines go nowhere.
    Logging* log() const { return m_log; }

  private:
    Logging* m_log = nullptr;
    std::string m_prefix;
};

// The size past which the log file is renamed to the old file and begun
// anew: with every line on, a full write logs some 35 MB.
inline constexpr std::uintmax_t kMaxLogFileBytes = 10 * 1024 * 1024;

// While a write runs, the file is renamed only past this many times its
// bound: writes that never pause (a station) cannot fill the disk, and one
// full write's lines fit in a file begun just under the bound.
inline constexpr std::uintmax_t kHardLogFileFactor = 8;

// What a background log's queue holds at most: some seconds of a write's
// lines at any line rate.
inline constexpr std::size_t kLogQueueBytes = 4 * 1024 * 1024;

// The old file kept beside a log: "DebugLog.old.txt" for "DebugLog.txt".
std::string OldLogPath(const std::string& path);

// The longest log file path written to; a longer one drops the line.
inline constexpr size_t kMaxLogPathLength = 511;

// Whether WriteLog adds a line feed after this message: P < L - 2, with L the
// message length and P the position of its first line feed (-1 for none).
bool LogNeedsLineFeed(std::string_view message);

}  // namespace tav
