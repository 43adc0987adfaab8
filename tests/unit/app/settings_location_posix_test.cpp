// The user's configuration folder on POSIX systems: $XDG_CONFIG_HOME/tav when
// it is absolute, else ~/.config/tav.
#include <gtest/gtest.h>

#include "app/settings.h"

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

}  // namespace
}  // namespace tav
