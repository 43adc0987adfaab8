#include "access/access_check.h"

#include "access/access_code_store.h"
#include "access/secure_wipe.h"

namespace tav {

RunMode CheckRunModeAccess(int requested, AccessPrompt& prompt, const AccessCodeStore& store) {
    // Normal, or a code that is no mode.
    if (requested != Manufacturing && requested != Dump && requested != Shipping) return Normal;
    // Shipping needs no code.
    if (requested == Shipping) return Shipping;
    // Manufacturing or Dump: at most three attempts.
    const RunMode mode = static_cast<RunMode>(requested);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        std::string text;
        text.reserve(64);  // one buffer for the text, wiped below
        const bool ok = prompt.Ask(text);
        if (!ok) {
            SecureWipe(text);
            return Normal;
        }
        if (text.empty()) return Normal;
        const bool right = store.Verify(mode, text);
        SecureWipe(text);
        if (right) return mode;
    }
    return Normal;
}

}  // namespace tav
