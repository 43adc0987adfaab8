// tav-cli ports: the port list as the port drop-down list shows it, one
// offered port a line with the device behind it and its friendly name.
#include <cstdio>
#include <string>

#include "app/run_mode.h"
#include "app/string_table.h"
#include "cli/commands.h"
#include "cli/run_mode_option.h"
#include "ports/port_listing.h"

namespace tav::cli {

void AddPortsCommand(CLI::App& app, Action& action) {
    CLI::App* ports =
        app.add_subcommand("ports", "List the COM ports and the programming cable found on each");
    auto mode = std::make_shared<RunMode>(Normal);
    AddRunModeOption(*ports, *mode,
                     "Run mode whose labels are shown, (LC-40/S) only in manufacturing "
                     "(no access code: nothing is written)");
    ports->callback([&action, mode] {
        action = [mode]() -> int {
            std::vector<PortListing> listing = ListPorts(*mode, MakeSystemPortSources());
            if (listing.empty()) {
                std::printf("%s\n", LoadString(str::NotFound));
                return kExitOk;
            }
            for (const PortListing& port : listing) {
                std::printf("%s\t%s\t%s\n", port.label.c_str(), port.device.c_str(),
                            port.friendlyName.c_str());
            }
            return kExitOk;
        };
    });
}

}  // namespace tav::cli
