#include "app/logging.h"

namespace tav {

Logging* g_logging = nullptr;

Logging::Logging(std::string folder, std::string logFileName, int level)
    : m_level(level), m_folder(std::move(folder)), m_logFileName(std::move(logFileName)) {}

Logging::~Logging() = default;

void Logging::WriteLog(std::string_view) {
    // Filled in with the file format.
}

void WriteLog(std::string_view text) {
    if (g_logging) g_logging->WriteLog(text);
}

}  // namespace tav
