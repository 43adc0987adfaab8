// Linux: the system's trusted keys in /etc/tav/trusted-keys, the user's in
// $XDG_CONFIG_HOME/tav/trusted-keys (~/.config/tav/trusted-keys).
#include "app/path_join.h"
#include "provenance/trusted_keys.h"
#include "settings/settings.h"

namespace tav {

std::vector<std::string> TrustedKeyFolders() {
    std::vector<std::string> folders{JoinPath(SystemConfigFolder(), "trusted-keys")};
    const std::string user = UserConfigFolder();
    if (!user.empty()) folders.push_back(JoinPath(user, "trusted-keys"));
    return folders;
}

}  // namespace tav
