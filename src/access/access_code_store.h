#pragma once
// The access codes of the guarded run modes (Manufacturing, Dump). They are
// kept as salted password hashes (Argon2id) in an installation file of their
// own, TAV.access, never in the settings file and never in the program:
//     manufacturing=<hash>
//     dump=<hash>
// A mode without a stored code cannot be entered.
#include <map>
#include <string>
#include <string_view>

#include "app/file_replace.h"
#include "app/run_mode.h"

namespace tav {

inline constexpr const char* kAccessCodeFileName = "TAV.access";

// The access-code file of an installation: programDir/TAV.access when it
// exists there, else SystemConfigFolder()/TAV.access when that exists (both:
// codes set for every user of the installation), else the one in
// SettingsDir(programDir).
std::string AccessCodeFilePath(const std::string& programDir);

// How a stored access-code file is protected. The hashes are there to be
// checked by every user of the program: the file in the system folder is
// readable by all, and an existing file beside the program keeps its
// permissions. A file in the user's own configuration folder, and any new
// file elsewhere (beside a program folder the user may write), is readable by
// its owner only.
FileAccess AccessCodeFileAccess(const std::string& path);

// The key of a guarded mode in the file ("manufacturing", "dump"); "" for others.
const char* AccessCodeKey(RunMode mode);

class AccessCodeStore {
  public:
    // Cost of a new hash. Interactive is what the tool stores; Minimum keeps
    // tests fast (a stored hash carries its own cost, so checks follow it).
    enum class HashCost { Interactive, Minimum };

    AccessCodeStore() = default;
    explicit AccessCodeStore(std::string path) : m_path(std::move(path)) {}

    // The loaded store of the installation whose program lies in programDir
    // (AccessCodeFilePath). A file that cannot be read gives an empty store:
    // every code is refused.
    static AccessCodeStore ForInstallation(const std::string& programDir);

    // Reads the file. A missing file is an empty store (true); a file that
    // cannot be read gives false, an empty store and loadError().
    bool Load();

    // Why the last Load failed (the system's reason, e.g. "Permission
    // denied"); empty after a successful one.
    const std::string& loadError() const { return m_loadError; }

    bool HasCode(RunMode mode) const;

    // True only when the mode has a stored hash and `typed` is its code
    // (same bytes, letter case counts). The typed text is not kept.
    bool Verify(RunMode mode, std::string_view typed) const;

    // Hashes `code` and stores it for the mode in the file (replaced
    // atomically, protected by AccessCodeFileAccess), keeping the other mode's line.
    // False for an empty code, a mode that has no code, a build without
    // password hashing, or a failed write.
    bool Set(RunMode mode, std::string_view code, HashCost cost = HashCost::Interactive);

    const std::string& path() const { return m_path; }

    // Whether this build can hash and check codes. Without it every code is
    // refused.
    static bool HashingAvailable();

  private:
    std::string m_path;
    std::map<std::string, std::string> m_hashes;  // key -> stored hash text
    std::string m_loadError;
};

}  // namespace tav
