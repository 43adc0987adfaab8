/*
 * Loads the whole settings file as text on each call, finds or sets the key with the INI text
 * helpers, and replaces the file through WriteFileAtomically when writing. ReadWholeFile tells a
 * missing file apart from one that cannot be read. Both reads treat either case as an absent key
 * and return the default. A write starts from empty text only when the file is missing.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app/file_replace.h"
#include "settings/ini_text.h"
#include "settings/profile.h"

namespace tav {

namespace {

// Missing lets a write start a new file; Failed covers a file-system error, a path that is not a
// regular file, or a failed open or read.
enum class ReadResult { Read, Missing, Failed };

ReadResult ReadWholeFile(const std::string& path, std::string& text) {
    text.clear();
    std::error_code ec;
    // exists() reports through ec instead of throwing, so false with ec set is an error, not a
    // missing file.
    if (!std::filesystem::exists(path, ec)) return ec ? ReadResult::Failed : ReadResult::Missing;
    if (!std::filesystem::is_regular_file(path, ec)) return ReadResult::Failed;
    std::ifstream in(path, std::ios::binary);
    if (!in) return ReadResult::Failed;
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end of the file is not an error; only badbit counts as a failed read.
    return in.bad() ? ReadResult::Failed : ReadResult::Read;
}

}  // namespace

int IniProfile::ReadInt(const std::string& section, const std::string& key, int defaultValue) const {
    std::string text;
    std::string value;
    if (ReadWholeFile(m_path, text) != ReadResult::Read || !IniFind(text, section, key, value)) {
        return defaultValue;
    }
    return ParseLeadingDecimal(value);
}

std::string IniProfile::ReadString(const std::string& section, const std::string& key,
                                   const std::string& defaultValue) const {
    std::string text;
    std::string value;
    if (ReadWholeFile(m_path, text) != ReadResult::Read || !IniFind(text, section, key, value)) {
        return defaultValue;
    }
    return value;
}

bool IniProfile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    try {
        std::string text;
        // A file that exists but cannot be read is never replaced by a fresh one.
        if (ReadWholeFile(m_path, text) == ReadResult::Failed) return false;
        // When IniSet refuses the change, nothing is written and the file stays as it was.
        if (!IniSet(text, section, key, value)) return false;
        return WriteFileAtomically(m_path, text);
    } catch (...) {
        return false;
    }
}

}  // namespace tav
