#pragma once
// How tav-cli recognises its options: by their names only ("--port", "-h"),
// on every platform. A Windows-style "/x" is never an option, so an absolute
// path with forward slashes ("/firmware/x.tav") stays a path on Windows too.
// Set on the top-level command before its subcommands are added: they take
// the setting from it.
#include <CLI/CLI.hpp>

namespace tav::cli {

inline void UseNamedOptionsOnly(CLI::App& app) {
    app.allow_windows_style_options(false);
}

}  // namespace tav::cli
