// The --mode option: a mode by its name in any letter case (or its number),
// anything else refused with the names to choose from, and the help naming
// the modes rather than their numbers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/run_mode_option.h"

namespace tav::cli {
namespace {

TEST(RunModeOption, NamesInAnyCaseAndNumbersGiveTheMode) {
    const struct {
        const char* value;
        RunMode mode;
    } cases[] = {
        {"normal", Normal},   {"MANUFACTURING", Manufacturing},
        {"Dump", Dump},       {"shipping", Shipping},
        {"1", Manufacturing}, {"3", Shipping},
    };
    for (const auto& c : cases) {
        CLI::App app;
        RunMode mode = Normal;
        AddRunModeOption(app, mode, "");
        EXPECT_NO_THROW(app.parse(std::vector<std::string>{c.value, "--mode"})) << c.value;
        EXPECT_EQ(mode, c.mode) << c.value;
    }
}

TEST(RunModeOption, OtherValuesAreRefusedWithTheNames) {
    for (const char* value : {"manu", "4", "-1", ""}) {
        CLI::App app;
        RunMode mode = Normal;
        AddRunModeOption(app, mode, "");
        try {
            app.parse(std::vector<std::string>{value, "--mode"});
            ADD_FAILURE() << value << " was taken";
        } catch (const CLI::ValidationError& e) {
            EXPECT_NE(std::string(e.what()).find("normal, manufacturing, dump or shipping"),
                      std::string::npos)
                << e.what();
        }
    }
    CLI::App app;
    RunMode mode = Normal;
    AddRunModeOption(app, mode, "");
    EXPECT_NE(app.help().find("MODE:{normal,manufacturing,dump,shipping}"), std::string::npos) << app.help();
}

}  // namespace
}  // namespace tav::cli
