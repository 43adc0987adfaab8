/*
 * Registers the station's --listen and --api-token options and turns them into a service
 * configuration, printing any refusal on standard error. ConfigureStationService checks in a fixed
 * order: a token without a listen address, then an address that does not parse, then a token file
 * that cannot be read, and last whatever ListenRefusal reports for the address and token together.
 * config is filled only once every check has passed.
 */
#include "cli/service/station_service.h"

#include <iostream>

namespace tav::cli {

void AddStationServiceOptions(CLI::App& cmd, StationServiceOptions& o) {
    cmd.add_option("--listen", o.listen,
                   "Serve the station's page, JSON API and metrics over HTTP on [ADDR:]PORT (address "
                   "127.0.0.1 unless given; see docs/station-service.md)");
    cmd.add_option("--api-token", o.apiToken,
                   "@FILE: the file whose first line is the token every POST must carry as "
                   "\"Authorization: Bearer TOKEN\" (needed to listen beyond this computer)");
}

bool ConfigureStationService(const StationServiceOptions& o, std::optional<StationServiceConfig>& config) {
    // Cleared first, so a refusal or a run without --listen leaves the caller with no
    // configuration.
    config.reset();
    if (o.listen.empty()) {
        if (o.apiToken.empty()) return true;
        std::cerr << "--api-token is for the station's HTTP service: give --listen [ADDR:]PORT too.\n";
        return false;
    }
    StationServiceConfig c;
    const std::optional<ListenAddress> address = ParseListenAddress(o.listen);
    if (!address) {
        std::cerr << "--listen " << o.listen << ": give [ADDR:]PORT, e.g. 8080 or 127.0.0.1:8080.\n";
        return false;
    }
    c.address = *address;
    if (!o.apiToken.empty()) {
        std::string error;
        const std::optional<std::string> token = ReadApiToken(o.apiToken, error);
        if (!token) {
            std::cerr << error << '\n';
            return false;
        }
        c.token = *token;
    }
    // Whether a token was read is passed in, so the address is judged together with it.
    if (const std::string refusal = ListenRefusal(c.address, !c.token.empty()); !refusal.empty()) {
        std::cerr << refusal << '\n';
        return false;
    }
    config = c;
    return true;
}

}  // namespace tav::cli
