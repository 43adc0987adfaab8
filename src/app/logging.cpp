#include "app/logging.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>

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

Logging::Logging(std::string folder, std::string logFileName, int level)
    : m_level(level),
      m_folder(std::move(folder)),
      m_logFileName(std::move(logFileName)),
      m_maxFileBytes(kMaxLogFileBytes) {}

Logging::~Logging() = default;

namespace {

// Appends bytes as a text-mode file on the system the log comes from stores
// them: each line feed becomes carriage return and line feed.
void AppendTextMode(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        if (c == '\n') out += '\r';
        out += c;
    }
}

// Writes of several threads into one log file go out one whole line at a time.
std::mutex g_fileMutex;

}  // namespace

std::string OldLogPath(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + ".old";
    return path.substr(0, dot) + ".old" + path.substr(dot);
}

void Logging::WriteLog(std::string_view text, std::string_view prefix) noexcept {
    if (m_level == 0) return;
    try {
        const LogTime now = m_timeSource ? m_timeSource() : LocalTimeNow();
        std::string line;
        line.reserve(prefix.size() + 32 + text.size());
        AppendTextMode(line, prefix);
        AppendTextMode(line, FormatLogTimestamp(now));
        AppendTextMode(line, text);
        if (LogNeedsLineFeed(text)) AppendTextMode(line, "\n");
        const std::string path = JoinPath(m_folder, m_logFileName);
        if (path.size() > kMaxLogPathLength) return;
        // Only a plain file is appended to: a FIFO or device named like the
        // log would block the open, and the log must never stall a write.
        std::error_code ec;
        const auto status = std::filesystem::status(PathFromUtf8(path), ec);
        const auto type = status.type();
        if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found)
            return;
        std::lock_guard<std::mutex> lock(g_fileMutex);
        // A log left on grows by tens of megabytes per write: past its bound
        // the file becomes the one old file kept, and a new one begins.
        if (type == std::filesystem::file_type::regular && m_maxFileBytes > 0) {
            const std::uintmax_t size = std::filesystem::file_size(path, ec);
            if (!ec && size > 0 && size + line.size() > m_maxFileBytes) {
                const std::string old = OldLogPath(path);
                std::remove(old.c_str());
                std::rename(path.c_str(), old.c_str());
            }
        }
        std::FILE* file = OpenLogForAppend(path);
        if (!file) return;
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    } catch (...) {
        // The line is dropped; the caller goes on.
    }
}

}  // namespace tav
