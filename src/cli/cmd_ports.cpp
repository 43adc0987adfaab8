// tav-cli ports: the port list as the port drop-down list shows it, one
// offered port a line with the device behind it and its friendly name.
#include <cstdio>
#include <string>

#include "app/run_mode.h"
#include "app/shown_text.h"
#include "app/string_table.h"
#include "cli/commands.h"
#include "cli/console_print.h"
#include "cli/json_out.h"
#include "cli/run_mode_option.h"
#include "ports/adapter_info.h"
#include "ports/port_listing.h"
#include "ports/port_resolve.h"

namespace tav::cli {

namespace {

// The label's own number: "COM7 (LC-60)" is port 7.
int LabelNumber(const PortListing& port) {
    // Everything before the first space is parsed as the port name; a label without a space is
    // parsed whole.
    return ParsePortName(port.label.substr(0, port.label.find(' ')));
}

// {"ports": [...]}: an empty list when the drop-down list says "Not Found";
// with details each port's adapter (null when none is behind it).
std::string PortsJson(const std::vector<PortListing>& listing, PortSources& sources, bool details) {
    // Items are joined by commas, with no comma before the first one.
    std::string items;
    for (const PortListing& port : listing) {
        if (!items.empty()) items += ", ";
        JsonObject item;
        item.Add("label", port.label).Add("device", port.device).Add("friendlyName", port.friendlyName);
        if (details) {
            // The adapter is read only when details are asked for, once per listed port.
            const AdapterInfo adapter = ReadPortAdapter(sources, LabelNumber(port), port.device);
            if (!adapter.found) {
                item.AddRaw("adapter", "null");
            } else {
                JsonObject a;
                a.Add("chipFamily", adapter.chipFamily)
                    .Add("vendorId", adapter.vendorId)
                    .Add("productId", adapter.productId)
                    .Add("manufacturer", adapter.manufacturer)
                    .Add("product", adapter.product)
                    .Add("serialNumber", adapter.serialNumber)
                    .Add("driver", adapter.driver);
                // A negative latency means no reading, written as null rather than a number.
                if (adapter.latencyTimerMs < 0)
                    a.AddRaw("latencyTimerMs", "null");
                else
                    a.Add("latencyTimerMs", adapter.latencyTimerMs);
                item.AddRaw("adapter", a.str());
            }
        }
        items += item.str();
    }
    // The port list is wrapped as one object, giving {"ports": []} when nothing was found.
    return JsonObject().AddRaw("ports", "[" + items + "]").str();
}

}  // namespace

void AddPortsCommand(CLI::App& app, Action& action) {
    CLI::App* ports =
        app.add_subcommand("ports", "List the COM ports and the programming cable found on each");
    // Shared so the parsed values stay alive for the action, which runs after this function
    // returns.
    auto mode = std::make_shared<RunMode>(Normal);
    auto json = std::make_shared<bool>(false);
    ports->add_flag("--json", *json,
                    "Print one JSON object: the ports, each with its label, device and name");
    AddRunModeOption(*ports, *mode,
                     "Run mode whose labels are shown, (LC-40/S) only in manufacturing "
                     "(no access code: nothing is written)");
    auto details = std::make_shared<bool>(false);
    ports->add_flag("--details", *details,
                    "Add the USB adapter (chip family and USB ids) and its latency timer to each line");
    ports->callback([&action, mode, details, json] {
        action = [mode, details, json]() -> int {
            auto sources = MakeSystemPortSources();
            std::vector<PortListing> listing = ListPorts(*mode, sources);
            // JSON is printed before the empty check, so an empty list gives an empty array
            // instead of the "Not Found" text.
            if (*json) {
                ConsolePrintf("%s\n", PortsJson(listing, *sources, *details).c_str());
                return kExitOk;
            }
            // The text form shows the drop-down list's "Not Found" string when no port is listed.
            if (listing.empty()) {
                ConsolePrintf("%s\n", LoadString(str::NotFound));
                return kExitOk;
            }
            for (const PortListing& port : listing) {
                // Without details each line has three tab-separated columns: label, device and
                // friendly name.
                if (!*details) {
                    ConsolePrintf("%s\t%s\t%s\n", ShownText(port.label).c_str(),
                                  ShownText(port.device).c_str(), ShownText(port.friendlyName).c_str());
                    continue;
                }
                const AdapterInfo adapter = ReadPortAdapter(*sources, LabelNumber(port), port.device);
                // "-" marks a port with no adapter behind it; a found adapter with no known chip
                // family shows "USB" before its ids.
                std::string chip = "-";
                if (adapter.found)
                    chip = (adapter.chipFamily.empty() ? std::string("USB") : adapter.chipFamily) + " " +
                           adapter.vendorId + ":" + adapter.productId;
                // A negative latency timer means no reading and is shown as "-".
                const std::string latency = adapter.latencyTimerMs < 0
                                                ? std::string("-")
                                                : std::to_string(adapter.latencyTimerMs) + " ms";
                ConsolePrintf("%s\t%s\t%s\t%s\t%s\n", ShownText(port.label).c_str(),
                              ShownText(port.device).c_str(), ShownText(port.friendlyName).c_str(),
                              ShownText(chip).c_str(), latency.c_str());
            }
            return kExitOk;
        };
    });
}

}  // namespace tav::cli
