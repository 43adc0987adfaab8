/*
 * Settles where settings live on POSIX: which folders count as system program folders, the user's
 * configuration folder from XDG_CONFIG_HOME or the home folder, and creating a folder path.
 */
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "settings/settings.h"

namespace tav {

bool IsSystemProgramFolder(const std::string& folder) {
    for (const char* root : {"/usr", "/bin", "/sbin", "/opt"}) {
        const std::string r = root;
        // The root must end at a separator or at the end: "/usr" and "/usr/lib" match, "/usrlocal"
        // does not.
        if (folder.compare(0, r.size(), r) == 0 && (folder.size() == r.size() || folder[r.size()] == '/')) {
            return true;
        }
    }
    return false;
}

std::string SystemConfigFolder() {
    return "/etc/tav";
}

namespace {

std::string HomeFolder() {
    const char* home = ::getenv("HOME");
    // An empty HOME counts as unset; the password entry of the real user id is the fallback.
    if (home && home[0] != '\0') return home;
    struct passwd pw {};
    struct passwd* result = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &pw, buffer, sizeof buffer, &result) == 0 && result && result->pw_dir) {
        return result->pw_dir;
    }
    return "";
}

}  // namespace

std::string UserConfigFolder() {
    const char* xdg = ::getenv("XDG_CONFIG_HOME");
    return XdgConfigFolder(xdg ? xdg : "", HomeFolder());
}

bool EnsureFolder(const std::string& folder) {
    // Each missing parent is created in turn (like mkdir -p).
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos != folder.size() && folder[pos] != '/') continue;
        std::string part = folder.substr(0, pos);
        // New folders are owner-only (0700); an existing one is accepted, and the final stat
        // rejects a path that exists but is not a folder.
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace tav
