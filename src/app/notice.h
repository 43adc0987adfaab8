#pragma once
// What the user must hear about once, whichever program runs: a file of ours
// found damaged and what was done about it, a password in a file other users
// can read. A notice goes to stderr at once and to the debug log when one is
// in use; notices said before the log is named reach it when it is named.
// Each text is said once per process, however often it comes up (a port
// scan runs every few seconds in the window).
#include <string>

namespace tav {

void Notice(const std::string& text);

// The debug log notices go to from now on (its folder and file name, as
// Logging takes them); an empty file name: none.
void SetNoticeLog(const std::string& folder, const std::string& fileName);

// Returns once every notice said is in the log (before a program ends
// without running its clean-up).
void FlushNoticeLog();

// Forgets the texts said and the log (tests).
void ResetNotices();

}  // namespace tav
