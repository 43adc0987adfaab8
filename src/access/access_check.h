#pragma once
// The access check of the guarded run modes: the code a user types against
// the stored hash.
#include <string>

#include "app/run_mode.h"

namespace tav {

// Asks the user for an access code: the GUI's PasswordDlg, a terminal prompt,
// or a script's standard input.
class AccessPrompt {
  public:
    virtual ~AccessPrompt() = default;
    // Shows the prompt anew with an empty field. True for OK, with the typed
    // text in `text`; false for Cancel (text left empty).
    virtual bool Ask(std::string& text) = 0;
};

class AccessCodeStore;

// The granted mode for a requested one. Normal and codes other than 1 to 3
// give Normal and Shipping gives Shipping, without asking. Manufacturing and
// Dump ask up to three times: Cancel or an empty text ends at once with
// Normal; the right code gives the requested mode; a third wrong code gives
// Normal. Nothing is shown for a refusal. The typed text is wiped after each
// check.
RunMode CheckRunModeAccess(int requested, AccessPrompt& prompt, const AccessCodeStore& store);

}  // namespace tav
