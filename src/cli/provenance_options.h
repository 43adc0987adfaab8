#pragma once
// What `write` and `station` check before a port opens: --signature,
// --trusted-key and --line, and what they print about it.
#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/json_out.h"
#include "image/fw_file_info.h"
#include "job/write_preparation.h"
#include "job/write_report.h"
#include "provenance/firmware_gate.h"

namespace tav::cli {

struct ProvenanceOptions {
    std::string signature = "warn";
    std::vector<std::string> trustedKeys;
    std::string line;
};

// --signature and --trusted-key; --line too when withLine.
void AddProvenanceOptions(CLI::App& cmd, ProvenanceOptions& o, bool withLine);

// CLI11's check of a --line value: empty when it is a line's name, else why not.
std::string CheckLineName(const std::string& line);

// The check's settings; the records connection (--records, else RECORDS=) is
// where a line's pins come from.
GateSettings GateSettingsOf(const ProvenanceOptions& o, const std::string& records);

// Runs the check over the loaded file before any port opens: the notices go
// to stderr, a refusal is said as a write's message. The exit status when
// refused (65), else kExitOk; `refusal` gets the text of a refusal.
int CheckBeforeWrite(const ProvenanceOptions& o, const std::string& records, const std::string& file,
                     const FWFileInfo& image, const ScriptOutputOptions& output, GateResult& result,
                     std::string& refusal);

// "signature": {"status", "keyId", "comment"} of a write's JSON object; null
// when the policy was off.
std::string SignatureJson(const std::optional<SignatureCheck>& check);

// The write's facts of the check: its log row's signature and key_id.
void AddSignatureToFacts(const std::optional<SignatureCheck>& check, WriteFacts& facts);

}  // namespace tav::cli
