// How tav-cli's parser tells options from arguments: by name only, so a
// Windows-style "/name" is an argument. On Windows the parser would otherwise
// take "/firmware/x.tav" for an unknown option and report FILE as missing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/option_style.h"

namespace tav::cli {
namespace {

TEST(OptionStyle, SlashPathsAreArgumentsOnEveryPlatform) {
    const std::vector<std::vector<std::string>> commands = {
        {"image", "/firmware/x.tav"},
        {"image", "/firmware/x.tav", "--blocks", "/out/b.bin"},
        {"image", "/blocks"},
        {"image", "/h"},
    };
    for (const auto& args : commands) {
        CLI::App app;
        UseNamedOptionsOnly(app);
        std::string file, blocks;
        CLI::App* image = app.add_subcommand("image");
        image->add_option("FILE", file)->required();
        image->add_option("--blocks", blocks);
        std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
        EXPECT_NO_THROW(app.parse(reversed)) << args[1];
        EXPECT_EQ(file, args[1]);
        EXPECT_EQ(blocks, args.size() > 2 ? args[3] : "");
    }
}

}  // namespace
}  // namespace tav::cli
