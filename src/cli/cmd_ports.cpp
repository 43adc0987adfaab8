// tav-cli ports: the port list as the port drop-down list shows it, one
// offered port a line with the device behind it and its friendly name.
#include <cstdio>
#include <string>

#include "app/run_mode.h"
#include "app/string_table.h"
#include "cli/commands.h"
#include "cli/run_mode_option.h"
#include "ports/adapter_info.h"
#include "ports/port_listing.h"
#include "ports/port_resolve.h"

namespace tav::cli {

void AddPortsCommand(CLI::App& app, Action& action) {
    CLI::App* ports =
        app.add_subcommand("ports", "List the COM ports and the programming cable found on each");
    auto mode = std::make_shared<RunMode>(Normal);
    AddRunModeOption(*ports, *mode,
                     "Run mode whose labels are shown, (LC-40/S) only in manufacturing "
                     "(no access code: nothing is written)");
    auto details = std::make_shared<bool>(false);
    ports->add_flag("--details", *details,
                    "Add the USB adapter (chip family and USB ids) and its latency timer to each line");
    ports->callback([&action, mode, details] {
        action = [mode, details]() -> int {
            auto sources = MakeSystemPortSources();
            std::vector<PortListing> listing = ListPorts(*mode, sources);
            if (listing.empty()) {
                std::printf("%s\n", LoadString(str::NotFound));
                return kExitOk;
            }
            for (const PortListing& port : listing) {
                if (!*details) {
                    std::printf("%s\t%s\t%s\n", port.label.c_str(), port.device.c_str(),
                                port.friendlyName.c_str());
                    continue;
                }
                // The label's own number: "COM7 (LC-60)" is port 7.
                const int number = ParsePortName(port.label.substr(0, port.label.find(' ')));
                const AdapterInfo adapter = ReadPortAdapter(*sources, number, port.device);
                std::string chip = "-";
                if (adapter.found)
                    chip = (adapter.chipFamily.empty() ? std::string("USB") : adapter.chipFamily) + " " +
                           adapter.vendorId + ":" + adapter.productId;
                const std::string latency = adapter.latencyTimerMs < 0
                                                ? std::string("-")
                                                : std::to_string(adapter.latencyTimerMs) + " ms";
                std::printf("%s\t%s\t%s\t%s\t%s\n", port.label.c_str(), port.device.c_str(),
                            port.friendlyName.c_str(), chip.c_str(), latency.c_str());
            }
            return kExitOk;
        };
    });
}

}  // namespace tav::cli
