#pragma once
// `station --listen [ADDR:]PORT [--api-token @FILE]`: the options, checked
// before anything else happens.
#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "cli/service/service_options.h"

namespace tav::cli {

struct StationServiceOptions {
    std::string listen;
    std::string apiToken;
};

void AddStationServiceOptions(CLI::App& cmd, StationServiceOptions& o);

struct StationServiceConfig {
    ListenAddress address;
    std::string token;  // empty: POST requests need none (loopback only)
};

// Nothing in config without --listen. False, with the reason on standard
// error, when the options are refused (exit status 64).
bool ConfigureStationService(const StationServiceOptions& o, std::optional<StationServiceConfig>& config);

// A write to a peer that has gone must not end the program.
void IgnoreBrokenPipes();

}  // namespace tav::cli
