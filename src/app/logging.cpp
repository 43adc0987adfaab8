#include "app/logging.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app/local_time.h"
#include "app/log_file.h"
#include "app/path_join.h"
#include "app/utf8_path.h"

namespace tav {

LogTime LocalTimeNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    LocalTime(seconds, &tm);
    LogTime t;
    t.year = tm.tm_year + 1900;
    t.month = tm.tm_mon + 1;
    t.day = tm.tm_mday;
    t.hour = tm.tm_hour;
    t.minute = tm.tm_min;
    t.second = tm.tm_sec;
    t.millisecond = static_cast<int>(millis < 0 ? millis + 1000 : millis);
    return t;
}

std::string FormatLogTimestamp(const LogTime& t) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d.%03d :", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
    return buffer;
}

bool LogNeedsLineFeed(std::string_view message) {
    const long long length = static_cast<long long>(message.size());
    const size_t lf = message.find('\n');
    const long long position = lf == std::string_view::npos ? -1 : static_cast<long long>(lf);
    return position < length - 2;
}

namespace {

// Appends bytes as a text-mode file on the system the log comes from stores
// them: each line feed becomes carriage return and line feed.
void AppendTextMode(std::string& out, std::string_view bytes) {
    for (std::size_t lf = bytes.find('\n'); lf != std::string_view::npos; lf = bytes.find('\n')) {
        out.append(bytes.data(), lf);
        out += "\r\n";
        bytes.remove_prefix(lf + 1);
    }
    out.append(bytes.data(), bytes.size());
}

// The bytes of one line as the file holds them.
std::string FormatLine(std::string_view prefix, const LogTime& time, std::string_view text) {
    std::string line;
    line.reserve(prefix.size() + 32 + text.size());
    AppendTextMode(line, prefix);
    AppendTextMode(line, FormatLogTimestamp(time));
    AppendTextMode(line, text);
    if (LogNeedsLineFeed(text)) AppendTextMode(line, "\n");
    return line;
}

// One line, or the beginning or end of a write, in the order they were made.
struct LogItem {
    enum Kind { Line, Begins, Ends };
    Kind kind = Line;
    std::string bytes;  // of a line
};

// Writes of several threads and logs into one log file go out one whole
// line at a time; the writes running on each file are counted under it too.
std::mutex g_fileMutex;

// The writes begun and not ended on each log file (under g_fileMutex).
std::map<std::string, int>& RunningWrites() {
    static std::map<std::string, int> running;
    return running;
}

int RunningWritesOn(const std::string& path) {
    const auto& running = RunningWrites();
    const auto it = running.find(path);
    return it == running.end() ? 0 : it->second;
}

// Lines go to the file in pieces of whole lines of about this size.
constexpr std::size_t kPieceBytes = 64 * 1024;

// A background writer waits this long for more lines before it writes what
// it has, unless the queue fills or someone waits for the file.
constexpr auto kGatherTime = std::chrono::milliseconds(20);

// The log file while one batch of lines goes to it, under g_fileMutex: only
// a plain file (a FIFO or device named like the log would block the open,
// and the log must never stall), opened once, renamed past a bound.
class LogAppender {
  public:
    explicit LogAppender(const std::string& path) : m_path(path) {}
    ~LogAppender() { Close(); }
    LogAppender(const LogAppender&) = delete;
    LogAppender& operator=(const LogAppender&) = delete;

    // A write begins: a file at or past the bound becomes the old file.
    void RenameIfPast(std::uintmax_t bound) {
        if (Usable() && bound > 0 && m_size > 0 && m_size >= bound) Rename();
    }

    // The line, in a new file when it would take this one past the bound (0: none).
    void Append(const std::string& line, std::uintmax_t bound) {
        if (!Usable()) return;
        if (bound > 0 && m_size > 0 && m_size + line.size() > bound) Rename();
        if (!m_file && !m_openFailed) {
            m_file = OpenLogForAppend(m_path);
            m_openFailed = m_file == nullptr;
            // Each piece of whole lines goes out in one write.
            if (m_file) std::setvbuf(m_file, nullptr, _IONBF, 0);
        }
        if (!m_file) return;
        m_piece += line;
        m_size += line.size();
        if (m_piece.size() >= kPieceBytes) WritePiece();
    }

  private:
    bool Usable() {
        if (m_looked) return m_usable;
        m_looked = true;
        std::error_code ec;
        const auto type = std::filesystem::status(PathFromUtf8(m_path), ec).type();
        m_usable =
            type == std::filesystem::file_type::regular || type == std::filesystem::file_type::not_found;
        if (type == std::filesystem::file_type::regular) {
            const std::uintmax_t size = std::filesystem::file_size(PathFromUtf8(m_path), ec);
            m_size = ec ? 0 : size;
        }
        return m_usable;
    }

    void Rename() {
        Close();
        const std::filesystem::path old = PathFromUtf8(OldLogPath(m_path));
        std::error_code ec;
        std::filesystem::remove(old, ec);
        std::filesystem::rename(PathFromUtf8(m_path), old, ec);
        m_size = 0;
        m_openFailed = false;
    }

    void WritePiece() {
        if (m_file && !m_piece.empty()) std::fwrite(m_piece.data(), 1, m_piece.size(), m_file);
        m_piece.clear();
    }

    void Close() {
        WritePiece();
        if (m_file) std::fclose(m_file);
        m_file = nullptr;
    }

    const std::string& m_path;
    bool m_looked = false;
    bool m_usable = false;
    bool m_openFailed = false;
    std::uintmax_t m_size = 0;  // in the file and in the piece not yet written
    std::FILE* m_file = nullptr;
    std::string m_piece;
};

}  // namespace

struct Logging::Queue {
    Queue(const std::string& folder, const std::string& name, LogWriting how)
        : path(JoinPath(folder, name)), writing(how) {}
    ~Queue() { Stop(); }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;

    const std::string path;
    const LogWriting writing;
    std::atomic<std::uintmax_t> maxFileBytes{kMaxLogFileBytes};
    int running = 0;  // writes begun and not ended in the items written (under g_fileMutex)

    std::mutex mutex;
    std::condition_variable wake;     // the writer: lines, a flush, the end
    std::condition_variable written;  // Flush: a batch is in the file
    std::vector<LogItem> items;
    std::size_t bytes = 0;  // of the lines in items
    std::size_t bound = kLogQueueBytes;
    std::uint64_t dropped = 0;  // lines dropped since the batch taken last
    LogTime droppedAt;          // the time of the first of them
    std::uint64_t queued = 0;   // items queued since the start
    std::uint64_t done = 0;     // of them, in the file
    int flushes = 0;            // callers waiting in Flush
    bool stopping = false;
    bool started = false;
    std::function<void()> beforeBatch;
    std::thread thread;

    // Appends the items to the file in order.
    void WriteItems(std::vector<LogItem>& batch) {
        if (path.size() > kMaxLogPathLength) return;
        const std::lock_guard<std::mutex> lock(g_fileMutex);
        LogAppender file(path);
        const std::uintmax_t max = maxFileBytes.load();
        auto& all = RunningWrites();
        for (LogItem& item : batch) {
            switch (item.kind) {
                case LogItem::Begins:
                    ++running;
                    // The first write to begin on a file past its bound begins a new one.
                    if (all[path]++ == 0) file.RenameIfPast(max);
                    break;
                case LogItem::Ends:
                    if (running == 0) break;
                    --running;
                    if (--all[path] <= 0) all.erase(path);
                    break;
                case LogItem::Line:
                    // A log left on grows by tens of megabytes per write: past its
                    // bound the file becomes the one old file kept, and a new one
                    // begins, between writes only unless it reaches the hard bound.
                    file.Append(item.bytes, RunningWritesOn(path) > 0 ? max * kHardLogFileFactor : max);
                    break;
            }
        }
    }

    // The writer's lines: a line, a write's beginning or end. The caller goes
    // on whatever the disk does.
    void Put(LogItem item, const LogTime& time) {
        if (writing == LogWriting::InCaller) {
            std::vector<LogItem> one;
            one.push_back(std::move(item));
            WriteItems(one);
            return;
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (item.kind == LogItem::Line) {
            // Full: this line and every one after it until the writer takes
            // the queue are dropped, and counted in their place.
            if (dropped > 0 || (!items.empty() && bytes + item.bytes.size() > bound)) {
                if (dropped++ == 0) droppedAt = time;
                return;
            }
        }
        if (!started && !StartWriter()) {
            lock.unlock();
            std::vector<LogItem> one;
            one.push_back(std::move(item));
            WriteItems(one);
            return;
        }
        const bool wasEmpty = items.empty();
        bytes += item.bytes.size();
        items.push_back(std::move(item));
        ++queued;
        if (wasEmpty || bytes >= bound / 4) wake.notify_one();
    }

    // Under mutex. False when no thread can be had: the caller writes then.
    bool StartWriter() {
        try {
            thread = std::thread([this] { Run(); });
            started = true;
        } catch (...) {
            return false;
        }
        return true;
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !items.empty(); });
            // Lines are only dropped while some wait in the queue.
            if (items.empty()) break;
            wake.wait_for(lock, kGatherTime,
                          [this] { return stopping || flushes > 0 || bytes >= bound / 4; });
            std::vector<LogItem> batch;
            batch.swap(items);
            bytes = 0;
            const std::uint64_t taken = queued;
            if (dropped > 0) {
                batch.push_back({LogItem::Line, FormatLine({}, droppedAt, DroppedText(dropped))});
                dropped = 0;
            }
            const std::function<void()> hook = beforeBatch;
            lock.unlock();
            try {
                if (hook) hook();
                WriteItems(batch);
            } catch (...) {
                // What is left of the batch is lost; the writer goes on.
            }
            lock.lock();
            done = taken;
            written.notify_all();
        }
    }

    static std::string DroppedText(std::uint64_t count) {
        return "LOG:" + std::to_string(count) + (count == 1 ? " line" : " lines") +
               " dropped here: the log file could not keep up";
    }

    void Flush() {
        std::unique_lock<std::mutex> lock(mutex);
        if (!started) return;
        const std::uint64_t target = queued;
        ++flushes;
        wake.notify_one();
        written.wait(lock, [&] { return done >= target; });
        --flushes;
    }

    void Stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (thread.joinable()) thread.join();
        // Writes this log never saw end no longer keep the file from its bound.
        const std::lock_guard<std::mutex> lock(g_fileMutex);
        auto& all = RunningWrites();
        if (running > 0 && (all[path] -= running) <= 0) all.erase(path);
        running = 0;
    }
};

Logging::Logging(std::string folder, std::string logFileName, int level, LogWriting writing)
    : m_level(level), m_queue(std::make_unique<Queue>(folder, logFileName, writing)) {}

Logging::~Logging() = default;
Logging::Logging(Logging&& other) noexcept = default;
Logging& Logging::operator=(Logging&& other) noexcept = default;

std::string OldLogPath(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".old";
    return path.substr(0, dot) + ".old" + path.substr(dot);
}

void Logging::WriteLog(std::string_view text, std::string_view prefix) noexcept {
    if (m_level == 0 || !m_queue) return;
    try {
        const LogTime now = m_timeSource ? m_timeSource() : LocalTimeNow();
        if (m_queue->path.size() > kMaxLogPathLength) return;
        m_queue->Put({LogItem::Line, FormatLine(prefix, now, text)}, now);
    } catch (...) {
        // The line is dropped; the caller goes on.
    }
}

void Logging::WriteBegins() noexcept {
    if (m_level == 0 || !m_queue) return;
    try {
        m_queue->Put({LogItem::Begins, {}}, {});
    } catch (...) {
    }
}

void Logging::WriteEnds() noexcept {
    if (m_level == 0 || !m_queue) return;
    try {
        m_queue->Put({LogItem::Ends, {}}, {});
    } catch (...) {
    }
}

void Logging::Flush() noexcept {
    if (!m_queue) return;
    try {
        m_queue->Flush();
    } catch (...) {
    }
}

void Logging::SetMaxFileBytes(std::uintmax_t bytes) noexcept {
    if (m_queue) m_queue->maxFileBytes.store(bytes);
}

void Logging::SetQueueBytes(std::size_t bytes) noexcept {
    if (!m_queue) return;
    const std::lock_guard<std::mutex> lock(m_queue->mutex);
    m_queue->bound = bytes;
}

void Logging::SetBeforeBatch(std::function<void()> hook) noexcept {
    if (!m_queue) return;
    const std::lock_guard<std::mutex> lock(m_queue->mutex);
    m_queue->beforeBatch = std::move(hook);
}

}  // namespace tav
