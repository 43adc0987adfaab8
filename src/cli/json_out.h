#pragma once
// What tav-cli prints for scripts: --json (one JSON object per write or per
// command, nothing else on standard output) and --quiet (only the verdict).
#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "app/json_text.h"
#include "records/keep_write.h"
#include "records/write_log.h"

namespace tav::cli {

using tav::JsonString;

// One JSON object on one line, its members in the order they were added.
class JsonObject {
  public:
    JsonObject& Add(std::string_view key, std::string_view text);
    JsonObject& Add(std::string_view key, const char* text) { return Add(key, std::string_view(text)); }
    JsonObject& Add(std::string_view key, const std::string& text) {
        return Add(key, std::string_view(text));
    }
    JsonObject& Add(std::string_view key, long long number);
    JsonObject& Add(std::string_view key, int number) { return Add(key, static_cast<long long>(number)); }
    JsonObject& Add(std::string_view key, unsigned number) {
        return Add(key, static_cast<long long>(number));
    }
    JsonObject& Add(std::string_view key, bool value);
    // A number with one decimal, as the write log gives seconds.
    JsonObject& AddTenths(std::string_view key, double value);
    // A value already written as JSON (an array, an object, null).
    JsonObject& AddRaw(std::string_view key, std::string_view json);
    // Members already written as JSON ("a": 1, "b": 2).
    JsonObject& AddMembers(std::string_view members);
    std::string str() const { return "{" + m_members + "}"; }

  private:
    void Key(std::string_view key);
    std::string m_members;
};

// How a command speaks: as to a person, as JSON, or only its verdict.
struct ScriptOutputOptions {
    bool json = false;
    bool quiet = false;
    bool text() const { return !json && !quiet; }
};

// A message a write shows: on standard output as text, on standard error
// under --json (standard output holds only the objects), not at all under
// --quiet.
void SayMessage(const ScriptOutputOptions& o, const std::string& text);
// Where a question goes: it must be read before it is answered, so it is
// never dropped; standard error under --json and --quiet.
std::ostream& QuestionStream(const ScriptOutputOptions& o);

// --json and --quiet, which exclude each other. jsonWhat says what each
// object stands for ("one JSON object per write").
void AddScriptOutputOptions(CLI::App& cmd, ScriptOutputOptions& o, const char* jsonWhat);

// The JSON object of one write: the write log row's facts, the result as it
// was shown (its lines kept), the exit status the write gives, and where its
// record went: "record": {"id": ..., "stored": "database"|"outbox"|"rejected"|"none"}.
std::string WriteJson(const WriteLogRow& row, int exitStatus, const KeptWrite& kept = {});

// While it lives, what goes to std::cerr is also kept: the reason a command
// stopped, for the JSON object it still prints.
class KeptStderr {
  public:
    KeptStderr();
    ~KeptStderr();
    KeptStderr(const KeptStderr&) = delete;
    KeptStderr& operator=(const KeptStderr&) = delete;
    // The text so far, its last line end left out.
    std::string text() const;

  private:
    class Tee;
    std::unique_ptr<Tee> m_tee;
    std::streambuf* m_old;
};

// The object with one more member at its end, its value already JSON.
std::string WithMember(const std::string& object, std::string_view key, std::string_view json);

// The JSON object of a write that never started (the file or the cable rule
// refused it): what is known, the text shown or the reason, and the status.
std::string NotStartedJson(const std::string& port, const std::string& file, const std::string& result,
                           int exitStatus);

}  // namespace tav::cli
