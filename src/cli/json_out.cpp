/*
 * Builds JSON text by plain string joining: JsonObject keeps its members as one growing string of
 * "key": value pairs joined by ", ", and str() adds the braces. Messages and questions go to
 * standard output or standard error depending on --json and --quiet, so that under --json standard
 * output carries only the object. KeptStderr swaps std::cerr's buffer for a tee that copies every
 * character into a string while still passing it on, and puts the old buffer back when it is
 * destroyed. WithMember and the write helpers build on finished object strings.
 */
#include "cli/json_out.h"

#include <chrono>
#include <cstdio>
#include <iostream>

#include "records/records_report.h"

namespace tav::cli {

// The separator is written only before the second and later members, so the first Add gives {"a":
// 1} with no leading comma.
void JsonObject::Key(std::string_view key) {
    if (!m_members.empty()) m_members += ", ";
    m_members += JsonString(key);
    m_members += ": ";
}

JsonObject& JsonObject::Add(std::string_view key, std::string_view text) {
    Key(key);
    m_members += JsonString(text);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, long long number) {
    Key(key);
    m_members += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::Add(std::string_view key, bool value) {
    Key(key);
    m_members += value ? "true" : "false";
    return *this;
}

// Negative values are clamped, so 12.34 gives 12.3 and -0.5 gives 0.0.
JsonObject& JsonObject::AddTenths(std::string_view key, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value < 0 ? 0.0 : value);
    Key(key);
    m_members += text;
    return *this;
}

// The text is inserted as given, so the caller must pass valid JSON.
JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
    Key(key);
    m_members += json;
    return *this;
}

// An empty members string adds nothing, not even a comma.
JsonObject& JsonObject::AddMembers(std::string_view members) {
    if (!m_members.empty() && !members.empty()) m_members += ", ";
    m_members += members;
    return *this;
}

void SayMessage(const ScriptOutputOptions& o, const std::string& text) {
    if (o.quiet) return;
    std::ostream& out = o.json ? std::cerr : std::cout;
    out << text << '\n';
    out.flush();
}

std::ostream& QuestionStream(const ScriptOutputOptions& o) {
    // Standard output is used only when neither --json nor --quiet is set.
    return o.text() ? std::cout : std::cerr;
}

void AddScriptOutputOptions(CLI::App& cmd, ScriptOutputOptions& o, const char* jsonWhat) {
    CLI::Option* json = cmd.add_flag(
        "--json", o.json, std::string("Print ") + jsonWhat + " on standard output and nothing else");
    CLI::Option* quiet = cmd.add_flag("--quiet", o.quiet, "Print only the verdict");
    // CLI11 rejects a command line that gives both flags, and it becomes a parse error.
    json->excludes(quiet);
}

std::string WriteJson(const WriteLogRow& row, int exitStatus, const KeptWrite& kept) {
    JsonObject record;
    // A write with no record ID gets "id": null.
    if (kept.recordId.empty())
        record.AddRaw("id", "null");
    else
        record.Add("id", kept.recordId);
    record.Add("stored", RecordStoredName(kept.stored));
    JsonObject o;
    o.AddMembers(WriteRowJsonMembers(row)).Add("exitStatus", exitStatus).AddRaw("record", record.str());
    return o.str();
}

class KeptStderr::Tee final : public std::streambuf {
  public:
    explicit Tee(std::streambuf* out) : m_out(out) {}
    std::string kept;

  protected:
    int overflow(int c) override {
        // An EOF passed in is acknowledged as success and nothing is stored.
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        kept += char(c);
        return m_out->sputc(char(c));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        kept.append(s, std::size_t(n));
        return m_out->sputn(s, n);
    }
    // Flushing is passed through to the original std::cerr buffer.
    int sync() override { return m_out->pubsync(); }

  private:
    std::streambuf* m_out;
};

// m_tee is declared before m_old, so the tee exists before rdbuf installs it and returns the
// previous buffer kept in m_old.
KeptStderr::KeptStderr()
    : m_tee(std::make_unique<Tee>(std::cerr.rdbuf())), m_old(std::cerr.rdbuf(m_tee.get())) {}

// The original buffer is restored in the destructor body, before m_tee is destroyed, so std::cerr
// never points at a freed tee.
KeptStderr::~KeptStderr() {
    std::cerr.rdbuf(m_old);
}

std::string KeptStderr::text() const {
    std::string text = m_tee->kept;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string WithMember(const std::string& object, std::string_view key, std::string_view json) {
    // Anything shorter than two characters or not ending in '}' is returned unchanged.
    if (object.size() < 2 || object.back() != '}') return object;
    std::string out = object.substr(0, object.size() - 1);
    // The comma is added only when the object had members: from "{}" the cut leaves "{", which
    // gives {"a": 1}.
    if (out.size() > 1) out += ", ";
    out += JsonString(key);
    out += ": ";
    out += json;
    out += '}';
    return out;
}

std::string NotStartedJson(const std::string& port, const std::string& file, const std::string& result,
                           int exitStatus) {
    JsonObject o;
    o.Add("port", port)
        .Add("file", WriteLogFilePath(file))
        .Add("result", result)
        .AddRaw("error", "null")
        .Add("exitStatus", exitStatus);
    return o.str();
}

}  // namespace tav::cli
