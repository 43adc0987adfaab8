// Windows: the trusted keys in trusted-keys\ beside TAV.ini.
#include "app/path_join.h"
#include "provenance/trusted_keys.h"
#include "settings/settings.h"

namespace tav {

std::vector<std::string> TrustedKeyFolders() {
    return {JoinPath(SettingsDir(ProgramDir()), "trusted-keys")};
}

}  // namespace tav
