#include "cli/json_out.h"

#include <chrono>
#include <cstdio>
#include <iostream>

namespace tav::cli {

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

JsonObject& JsonObject::AddTenths(std::string_view key, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value < 0 ? 0.0 : value);
    Key(key);
    m_members += text;
    return *this;
}

JsonObject& JsonObject::AddRaw(std::string_view key, std::string_view json) {
    Key(key);
    m_members += json;
    return *this;
}

void SayMessage(const ScriptOutputOptions& o, const std::string& text) {
    if (o.quiet) return;
    std::ostream& out = o.json ? std::cerr : std::cout;
    out << text << '\n';
    out.flush();
}

std::ostream& QuestionStream(const ScriptOutputOptions& o) {
    return o.text() ? std::cout : std::cerr;
}

void AddScriptOutputOptions(CLI::App& cmd, ScriptOutputOptions& o, const char* jsonWhat) {
    CLI::Option* json = cmd.add_flag(
        "--json", o.json, std::string("Print ") + jsonWhat + " on standard output and nothing else");
    CLI::Option* quiet = cmd.add_flag("--quiet", o.quiet, "Print only the verdict");
    json->excludes(quiet);
}

std::string WriteJson(const WriteLogRow& row, int exitStatus) {
    char checkSumHex[8];
    std::snprintf(checkSumHex, sizeof checkSumHex, "%04X", row.checkSum & 0xFFFFu);
    JsonObject o;
    o.Add("port", row.port)
        .Add("device", row.device)
        .Add("cable", row.cable)
        .Add("baud", row.baud)
        .Add("file", row.file)
        .Add("sha256", row.sha256)
        .Add("productName", row.productName)
        .Add("firmVersion", row.firmVersion)
        .Add("productCode", row.productCode)
        .Add("blocks", row.blocks)
        .Add("checkSum", row.checkSum & 0xFFFFu)
        .Add("checkSumHex", checkSumHex)
        .Add("result", row.result)
        .Add("error", row.error)
        .Add("exitStatus", exitStatus)
        .AddTenths("seconds", std::chrono::duration<double>(row.end - row.start).count())
        .Add("start", Iso8601Local(row.start))
        .Add("end", Iso8601Local(row.end))
        .Add("unit", row.unit);
    return o.str();
}

std::string WithMember(const std::string& object, std::string_view key, std::string_view json) {
    if (object.size() < 2 || object.back() != '}') return object;
    std::string out = object.substr(0, object.size() - 1);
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
