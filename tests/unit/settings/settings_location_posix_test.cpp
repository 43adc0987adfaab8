// The user's configuration folder on POSIX systems: $XDG_CONFIG_HOME/tav when
// it is absolute, else ~/.config/tav.
#include <gtest/gtest.h>

#include "settings/settings.h"

namespace tav {
namespace {

TEST(SettingsDir, XdgConfigFolderRule) {
    const struct {
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/x/config", "/home/u", "/x/config/tav"},
        {"", "/home/u", "/home/u/.config/tav"},
        {"relative/config", "/home/u", "/home/u/.config/tav"},
        {"/x/config", "", "/x/config/tav"},
        {"", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XdgConfigFolder(c.xdg, c.home), c.expected) << c.xdg << "|" << c.home;
}

// A program installed among the system's programs writes nothing beside itself,
// even when run by root: its settings go to the user's folder.
TEST(SettingsDir, SystemProgramFolders) {
    const struct {
        const char* folder;
        bool system;
    } cases[] = {
        {"/usr/bin", true},  {"/usr/local/bin", true}, {"/bin", true},       {"/opt/tav", true},
        {"/sbin", true},     {"/usr", true},           {"/usrx/bin", false}, {"/home/u/tav", false},
        {"/tmp/bin", false}, {"/optical", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsSystemProgramFolder(c.folder), c.system) << c.folder;
}

}  // namespace
}  // namespace tav
