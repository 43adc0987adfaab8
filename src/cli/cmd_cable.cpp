// tav-cli cable --port PORT [--cable C] [--json]
// Checks a programming cable without a radio: the device and the USB adapter
// behind the port, who may open it, the adapter's latency timer and what was
// done about it, and an echo test at every rate the cable may use, with the
// round trips and the time a full write would take on it.
#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/ascii_text.h"
#include "app/json_text.h"
#include "app/shown_text.h"
#include "cli/commands.h"
#include "cli/console_print.h"
#include "cli/port_access.h"
#include "cli/write_common.h"
#include "job/cable_check.h"
#include "job/error_detail.h"
#include "job/write_job.h"
#include "job/write_report.h"
#include "ports/adapter_info.h"
#include "ports/host_findings.h"
#include "ports/port_resolve.h"
#include "protocol/clock.h"

namespace tav::cli {

namespace {

// An empty cable means the cable type comes from the port list.
struct CableOptions {
    std::string port;
    std::string cable;
    bool json = false;
};

// Formats with the given number of decimals: Number(2.56) gives "2.6", Number(2.56, 3) gives
// "2.560".
std::string Number(double value, int decimals = 1) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// Milliseconds shown as seconds with one decimal: 2500 gives "2.5 s".
std::string Seconds(double ms) {
    return Number(ms / 1000.0) + " s";
}

// A port with a positive number is shown as "COM7"; one without a number is shown by its device
// path.
std::string PortName(const ResolvedPort& port) {
    return port.number > 0 ? "COM" + std::to_string(port.number) : port.device;
}

// The latency the check left on the adapter wins when it is known (timerAfter not negative);
// otherwise the adapter's own reading is used.
int LatencyOfCable(const AdapterInfo& adapter, const LatencyRequest* request) {
    if (request != nullptr && request->timerAfter >= 0) return request->timerAfter;
    return adapter.latencyTimerMs;
}

// What on this PC gets between TAV and the cable: the platform's findings,
// and the holder or the missing right that opening the port met.
std::vector<HostFinding> HostFindingsOfCheck(PortSources& sources, const ResolvedPort& port,
                                             const AdapterInfo& adapter, const PortAccess& access,
                                             const RateCheck& first) {
    std::vector<HostFinding> findings = ReadHostFindings(sources, port.number, port.device, adapter);
    // At most one finding is added: the holder when the first open met a port in use, else the
    // missing right when access is known and opening is not allowed.
    if (!first.opened && first.openFailure.reason == PortOpenReason::InUse)
        findings.push_back(HolderFinding(PortName(port), first.openFailure.pid, first.openFailure.process));
    else if (access.known && !access.mayOpen)
        findings.push_back(AccessFinding(port.device, access.group));
    return findings;
}

// The separator test relies on "[" being one character long: any longer text means an item is
// already in.
std::string HostJson(const std::vector<HostFinding>& findings) {
    std::string json = "[";
    for (const HostFinding& f : findings)
        json += std::string(json.size() > 1 ? ", " : "") + "{\"kind\": " + JsonString(f.kind) +
                ", \"text\": " + JsonString(f.text) + ", \"fix\": " + JsonString(f.fix) + "}";
    return json + "]";
}

int RunCable(const CableOptions& o) {
    // The port is resolved in Normal mode.
    const ResolvedPort port = ResolvePort(o.port, Normal);
    if (!port.ok) {
        std::cerr << port.error << '\n';
        // Even a port that cannot be resolved prints a JSON object, so a script reads the error
        // the same way as a result.
        if (o.json)
            ConsolePrintf("{\"port\": %s, \"pass\": false, \"error\": %s, \"exitStatus\": %d}\n",
                          JsonString(o.port).c_str(), JsonString(port.error).c_str(), kExitUsage);
        return kExitUsage;
    }
    const CableCode cable = CableCodeOfPort(o.cable, port.cableType);
    auto sources = MakeSystemPortSources();
    const AdapterInfo adapter = ReadPortAdapter(*sources, port.number, port.device);
    const PortAccess access = DescribePortAccess(port.device);
    const std::vector<int> rates = AllowedBaudRates(cable);

    SteadyClock clock;
    auto device = MakePlatformCommDevice([path = port.device](int) { return path; });
    CableCheckSettings settings;
    std::vector<RateCheck> checks;
    // The loop stops at the first rate whose open fails, so only the last check can be unopened;
    // the checks after the first all ran on the same opened port kind.
    for (int baud : rates) {
        checks.push_back(CheckCableAtRate(*device, clock, port.number, cable, baud, settings));
        if (!checks.back().opened) break;
    }
    // front() needs the loop to have run at least once.
    const RateCheck& first = checks.front();
    // The latency request is used only when the first open succeeded; otherwise the adapter's
    // reading stands alone.
    const LatencyRequest* request = first.opened ? &first.latency : nullptr;
    const int latencyMs = LatencyOfCable(adapter, request);
    bool pass = true;
    for (const RateCheck& c : checks) pass = pass && c.pass;
    // The status matches the footer: kExitCannotOpen when the first open fails, kExitOk when every
    // check passes, else 1.
    const int status = !first.opened ? kExitCannotOpen : pass ? kExitOk : 1;
    const std::vector<HostFinding> host = HostFindingsOfCheck(*sources, port, adapter, access, first);

    std::string verdict;
    if (!first.opened) {
        verdict = PortOpenFailureText(first.openFailure, port.number, "check the cable again");
    } else if (pass) {
        verdict = "The cable echoes every byte at every rate it may use.";
        for (const RateCheck& c : checks)
            if (c.radioBytes > 0) {
                verdict += " A radio is on the line: its sync bytes came between the echoes.";
                break;
            }
    } else {
        // On a failure, the verdict describes only the first failing rate.
        for (const RateCheck& c : checks)
            if (!c.pass) {
                verdict = "The cable failed the echo test: " + CableFailureText(c);
                break;
            }
    }

    if (o.json) {
        std::ostringstream j;
        j << "{\"port\": " << JsonString(PortName(port)) << ", \"device\": " << JsonString(port.device)
          << ", \"cable\": " << JsonString(CableName(cable))
          << ", \"cableFrom\": " << JsonString(o.cable.empty() ? "port list" : "option");
        j << ", \"adapter\": {\"found\": " << (adapter.found ? "true" : "false")
          << ", \"vendorId\": " << JsonString(adapter.vendorId)
          << ", \"productId\": " << JsonString(adapter.productId)
          << ", \"chipFamily\": " << JsonString(adapter.chipFamily)
          << ", \"manufacturer\": " << JsonString(adapter.manufacturer)
          << ", \"product\": " << JsonString(adapter.product)
          << ", \"serialNumber\": " << JsonString(adapter.serialNumber)
          << ", \"driver\": " << JsonString(adapter.driver) << "}";
        j << ", \"access\": {\"group\": " << JsonString(access.group)
          << ", \"inGroup\": " << (access.inGroup ? "true" : "false")
          << ", \"mayOpen\": " << (access.mayOpen ? "true" : "false") << "}";
        // The holder object is written only when the process id is known (positive); otherwise
        // heldBy is null.
        if (!first.opened && first.openFailure.reason == PortOpenReason::InUse && first.openFailure.pid > 0)
            j << ", \"heldBy\": {\"pid\": " << first.openFailure.pid
              << ", \"process\": " << JsonString(first.openFailure.process) << "}";
        else
            j << ", \"heldBy\": null";
        j << ", \"latency\": {\"timerMs\": " << latencyMs
          << ", \"timerBeforeMs\": " << (request ? request->timerBefore : adapter.latencyTimerMs)
          << ", \"source\": " << JsonString(adapter.latencySource)
          << ", \"low\": " << (request && request->Low() ? "true" : "false")
          << ", \"text\": " << JsonString(LatencyText(adapter, request)) << "}";
        j << ", \"host\": " << HostJson(host);
        j << ", \"rates\": [";
        for (std::size_t i = 0; i < checks.size(); ++i) {
            const RateCheck& c = checks[i];
            // Unopened checks are skipped; as only the last can be one, the index-based separator
            // still puts commas right.
            if (!c.opened) continue;
            const CableEstimate e = EstimateWrite(c, settings.blocks);
            j << (i ? ", " : "") << "{\"baud\": " << c.baud << ", \"pass\": " << (c.pass ? "true" : "false")
              << ", \"sent\": " << c.sent << ", \"echoed\": " << c.echoed << ", \"wrong\": " << c.wrong
              << ", \"radioBytes\": " << c.radioBytes << ", \"oneByteMs\": " << Number(c.oneByteMs, 3)
              << ", \"oneByteMaxMs\": " << Number(c.oneByteMaxMs, 3)
              << ", \"frameMs\": " << Number(c.frameMs, 3);
            // The estimate is written only for passing rates, although it is computed for every
            // opened one.
            if (c.pass)
                j << ", \"estimate\": {\"blocks\": " << e.blocks << ", \"writeMs\": " << Number(e.writeMs)
                  << ", \"floorMs\": " << Number(e.floorMs) << "}";
            j << ", \"problem\": " << JsonString(CableFailureText(c)) << "}";
        }
        // The JSON pass flag follows the exit status, so it is false both for a failing echo and
        // for a port that did not open.
        j << "], \"pass\": " << (status == kExitOk ? "true" : "false")
          << ", \"message\": " << JsonString(verdict) << "}";
        ConsolePrintf("%s\n", j.str().c_str());
        return status;
    }

    const std::string where = port.number > 0 ? PortName(port) + " (" + port.device + ")" : port.device;
    // Says where the cable type came from: the option, the port list's label, or a default when
    // the device has no port number.
    const char* from = !o.cable.empty()  ? "as given"
                       : port.number > 0 ? "as the port list names it"
                                         : "the port list does not know this device";
    ConsolePrintf("Port:      %s, cable %s (%s)\n", ShownText(where).c_str(), CableName(cable), from);
    if (adapter.found) {
        std::string line = (adapter.chipFamily.empty() ? std::string("unknown chip") : adapter.chipFamily) +
                           " (USB " + adapter.vendorId + ":" + adapter.productId + ")";
        const std::string strings =
            adapter.manufacturer.empty() ? adapter.product : adapter.manufacturer + " " + adapter.product;
        if (!strings.empty()) line += ", \"" + strings + "\"";
        if (!adapter.serialNumber.empty()) line += ", serial " + adapter.serialNumber;
        if (!adapter.driver.empty()) line += ", driver " + adapter.driver;
        ConsolePrintf("Adapter:   %s\n", ShownText(line).c_str());
    } else {
        ConsolePrintf("Adapter:   no USB serial adapter known to the system behind this port\n");
    }
    // A port held by another program is reported first; otherwise the group line appears only when
    // access is known.
    if (!first.opened && first.openFailure.reason == PortOpenReason::InUse) {
        std::string holder = "another program";
        if (first.openFailure.pid > 0)
            holder =
                "process " + std::to_string(first.openFailure.pid) +
                (first.openFailure.process.empty() ? std::string() : " (" + first.openFailure.process + ")");
        ConsolePrintf("Access:    held by %s\n", ShownText(holder).c_str());
    } else if (access.known && !access.group.empty()) {
        ConsolePrintf("Access:    group %s; you are %sin it; you %s open the port\n", access.group.c_str(),
                      access.inGroup ? "" : "not ", access.mayOpen ? "may" : "may not");
    } else if (access.known) {
        ConsolePrintf("Access:    you %s open the port\n", access.mayOpen ? "may" : "may not");
    }
    ConsolePrintf("Latency:   %s\n", LatencyText(adapter, request).c_str());
    if (host.empty()) ConsolePrintf("Host:      nothing found on this PC that gets in the cable's way\n");
    for (const HostFinding& f : host)
        ConsolePrintf("Host:      %s: %s\n           Fix: %s\n", f.kind.c_str(), f.text.c_str(),
                      f.fix.c_str());
    // The echo lines and estimates are shown only when the port opened at all.
    if (first.opened) {
        ConsolePrintf(
            "Echo test: a pattern without a sync byte or a command opcode, in 1-byte sends and "
            "block-sized frames\n");
        for (const RateCheck& c : checks) {
            ConsolePrintf("  %6d bit/s  %s  %lld of %lld bytes echoed", c.baud, c.pass ? "pass" : "FAIL",
                          c.echoed, c.sent);
            if (c.wrong > 0) ConsolePrintf(", %lld wrong", c.wrong);
            if (c.radioBytes > 0)
                ConsolePrintf(" (and %lld sync byte%s of a radio)", c.radioBytes,
                              c.radioBytes == 1 ? "" : "s");
            if (c.pass)
                ConsolePrintf("; round trip: 1 byte %s ms (at most %s), block frame %s ms",
                              Number(c.oneByteMs).c_str(), Number(c.oneByteMaxMs).c_str(),
                              Number(c.frameMs).c_str());
            ConsolePrintf("\n");
        }
        // The write estimate is shown only for rates that passed the echo test.
        for (const RateCheck& c : checks) {
            if (!c.pass) continue;
            const CableEstimate e = EstimateWrite(c, settings.blocks);
            ConsolePrintf("  full write of %d blocks at %6d bit/s: about %s, the line's floor %s: %s\n",
                          e.blocks, e.baud, Seconds(e.writeMs).c_str(), Seconds(e.floorMs).c_str(),
                          WriteEstimateText(e, c, latencyMs).c_str());
        }
    }
    // The verdict is printed last, after all the details it sums up.
    ConsolePrintf("%s\n", verdict.c_str());
    return status;
}

}  // namespace

void AddCableCommand(CLI::App& app, Action& action) {
    auto o = std::make_shared<CableOptions>();
    CLI::App* cmd = app.add_subcommand(
        "cable",
        "Check a programming cable without a radio: its adapter, latency timer and echo at every rate");
    cmd->add_option("--port", o->port, "The cable's port: COMn, a number, or a device path")->required();
    // The check ignores case and the transform lowers the text, so "LC40" is stored as "lc40".
    cmd->add_option("--cable", o->cable, "Cable on the port (default: as the port list names it, else lc20)")
        ->check(CLI::IsMember({"lc20", "lc40", "lc40s", "lc60"}, CLI::ignore_case))
        ->transform([](std::string s) {
            for (char& c : s) c = AsciiLower(c);
            return s;
        });
    cmd->add_flag("--json", o->json, "Print the same facts as one JSON object");
    // Exit status 66 is the kExitCannotOpen of RunCable, and 64 the kExitUsage of a port that
    // cannot be resolved.
    cmd->footer(
        "Exit status: 0 the echo holds at every rate the cable may use; 1 it fails; 64 bad usage or an "
        "unknown "
        "port; 66 the port cannot be opened.");
    // As with the other commands, the callback only sets the action that runs later.
    cmd->callback([&action, o] { action = [o] { return RunCable(*o); }; });
}

}  // namespace tav::cli
