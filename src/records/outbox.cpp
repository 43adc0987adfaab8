#include "records/outbox.h"

#include <cstdlib>
#include <set>

#include "app/path_join.h"
#include "records/locked_file.h"

namespace tav {

OutboxState ParseOutbox(std::string_view text) {
    OutboxState state;
    std::set<std::string> sent;
    std::set<std::string> seen;
    std::vector<WriteRecord> records;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t lf = text.find('\n', from);
        if (lf == std::string_view::npos) {
            // The last line has no end: cut short, never a whole record.
            state.damaged.emplace_back(text.substr(from));
            break;
        }
        const std::string_view line = text.substr(from, lf - from);
        from = lf + 1;
        if (line.empty()) continue;
        if (auto record = DecodeOutboxLine(line)) {
            if (seen.insert(record->id).second) records.push_back(std::move(*record));
            continue;
        }
        const std::string id = SentMarkerId(line);
        if (!id.empty()) {
            sent.insert(id);
            continue;
        }
        state.damaged.emplace_back(line);
    }
    for (WriteRecord& record : records) {
        if (sent.count(record.id) != 0)
            ++state.sent;
        else
            state.pending.push_back(std::move(record));
    }
    return state;
}

std::string Outbox::Append(const WriteRecord& record) {
    std::string error;
    auto file = OpenLockedFile(m_path, true, error);
    if (!file) return error;
    return file->Append(EncodeOutboxLine(record));
}

std::string Outbox::MarkSent(const std::string& id) {
    std::string error;
    auto file = OpenLockedFile(m_path, true, error);
    if (!file) return error;
    return file->Append(SentMarkerLine(id));
}

std::string Outbox::Read(OutboxState& state) const {
    state = {};
    std::string error;
    auto file = OpenLockedFile(m_path, false, error);
    if (!file) return error;  // a missing outbox holds nothing
    std::string text;
    error = file->ReadAll(text);
    if (error.empty()) state = ParseOutbox(text);
    return error;
}

std::string Outbox::Compact() {
    std::string error;
    auto file = OpenLockedFile(m_path, false, error);
    if (!file) return error;
    std::string text;
    if (error = file->ReadAll(text); !error.empty()) return error;
    if (text.empty()) return {};
    const OutboxState state = ParseOutbox(text);
    if (!state.pending.empty()) return {};
    if (!state.damaged.empty()) {
        std::string lines;
        for (const std::string& line : state.damaged) lines += line + "\n";
        // Kept first, then the outbox is emptied: a crash in between leaves
        // a damaged line twice, never none.
        auto damaged = OpenLockedFile(damagedPath(), true, error);
        if (!damaged) return error;
        if (error = damaged->Append(lines); !error.empty()) return error;
    }
    return file->Truncate();
}

int Outbox::DamagedCount() const {
    std::string error;
    auto file = OpenLockedFile(damagedPath(), false, error);
    if (!file) return 0;
    std::string text;
    if (!file->ReadAll(text).empty()) return 0;
    int lines = 0;
    for (const char c : text) lines += c == '\n';
    return lines;
}

std::string OutboxPath(const std::string& settingsDir) {
    const char* path = std::getenv("TAV_OUTBOX");
    if (path != nullptr && path[0] != '\0') return path;
    return JoinPath(settingsDir, kOutboxFileName);
}

}  // namespace tav
