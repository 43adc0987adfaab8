#pragma once
// The --mode option of the commands that take a run mode, by its name in any
// letter case.
#include <CLI/CLI.hpp>
#include <string>

#include "app/ascii_text.h"
#include "app/run_mode.h"

namespace tav::cli {

inline CLI::Option* AddRunModeOption(CLI::App& cmd, RunMode& mode, const std::string& help) {
    static const char* const kNames[] = {"normal", "manufacturing", "dump", "shipping"};  // by RunMode
    // The name becomes the mode's number; a number of a mode stays as it is.
    CLI::Validator byName(
        [](std::string& value) -> std::string {
            for (int m = 0; m < 4; ++m) {
                if (value == std::to_string(m) || EqualNoCase(value, kNames[m])) {
                    value = std::to_string(m);
                    return {};
                }
            }
            return "unknown run mode " + value + "; give normal, manufacturing, dump or shipping";
        },
        "{normal,manufacturing,dump,shipping}");
    return cmd.add_option("--mode", mode, help)->type_name("MODE")->transform(byName);
}

}  // namespace tav::cli
