#pragma once
// The optional debug log: one timestamped line per call, appended to
// DebugLog.txt in the program folder. Lines end in CR LF on every platform.
// A failure to write never reaches the caller.
#include <string>
#include <string_view>

namespace tav {

class Logging {
public:
    // Only stores its arguments; the file is touched by WriteLog.
    Logging(std::string folder, std::string logFileName, int level);
    virtual ~Logging();

    // Writes one line when the level is non-zero. Never reports a failure.
    void WriteLog(std::string_view text);

    int level() const { return m_level; }

private:
    int m_level;
    std::string m_folder;
    std::string m_logFileName;
};

// The process's one log; empty when none exists.
extern Logging* g_logging;

// Writes through g_logging; does nothing when there is no log.
void WriteLog(std::string_view text);

}  // namespace tav
