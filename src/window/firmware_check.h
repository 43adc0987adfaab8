#pragma once
// The window's side of the check before a write: its settings from
// [Initialize] (SIGNATURE=, LINE=, RECORDS=) and the status bar's words on the
// selected file's signature.
#include <string>

#include "provenance/firmware_gate.h"
#include "settings/profile.h"

namespace tav {

// The check's settings as the window reads them at start-up: the policy
// (default warn; an unknown value counts as require, the safe reading, and
// says so), the line and where its pins come from.
struct WindowGate {
    GateSettings settings;
    std::string problem;        // a setting that could not be taken as written; empty when none
    bool blocksWrites = false;  // LINE= names no line: the problem refuses every write
};
WindowGate WindowGateSettings(const Profile& profile, const std::string& outboxPath);

// The status bar's text for the file at path: signed by which key, not
// signed, or altered; empty when the policy is off.
std::string FileSignatureText(const std::string& path, const GateSettings& settings);

}  // namespace tav
