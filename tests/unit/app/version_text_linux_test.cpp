// The version text on Linux: the running program's own file carries the
// build's version; any other file carries none.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/run_mode.h"
#include "app/version_text.h"
#include "build_version.h"
#include "settings/settings.h"
#include "temp_folder.h"

namespace tav {
namespace {

using test::TempFolder;
using test::WriteBytes;

TEST(VersionText, FromTheRunningProgramOnly) {
    const FileVersion build = BuildVersion();
    EXPECT_EQ(build.major, unsigned{TAV_VERSION_MAJOR});
    EXPECT_EQ(build.minor, unsigned{TAV_VERSION_MINOR});
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string folder = self.substr(0, self.rfind('/'));
    const std::string name = self.substr(self.rfind('/') + 1);
    EXPECT_EQ(MakeVersionText(folder, name),
              FormatVersionText(build.major, build.minor, build.third, build.fourth));

    TempFolder other;
    WriteBytes(other.file(kProgramFileName), "not our program");
    EXPECT_EQ(MakeVersionText(other.path(), kProgramFileName), "");
    EXPECT_EQ(MakeVersionText(other.path(), "missing"), "");
    EXPECT_EQ(MakeWindowTitle(other.path(), Shipping), "TAV  (SHIP)");
    EXPECT_EQ(MakeWindowTitle(other.path(), Normal), "TAV ");
}

// --version begins with the version exactly as the title says it.
TEST(VersionText, VersionOptionSaysWhatTheTitleSays) {
    const FileVersion build = BuildVersion();
    EXPECT_EQ(std::string(TAV_TITLE_VERSION_TEXT),
              FormatVersionText(build.major, build.minor, build.third, build.fourth));
}

}  // namespace
}  // namespace tav
