/*
 * Produces host findings, each one a tag, a description of a condition on this machine that can
 * hinder a write, and the steps that remedy it. WindowsHostFindings reads registry settings for an
 * adapter that has already been identified, and reports selective suspend, a PL2303 driver that
 * refuses its chip, and a high latency timer. HolderFinding and AccessFinding phrase the busy-port
 * and permission cases from facts that their callers found. UdevRuleNamesAdapter tells whether one
 * udev rule line matches an adapter's vendor and product ids.
 */
#include "ports/host_findings.h"

#include <cctype>
#include <cstdio>

#include "app/ascii_text.h"
#include "app/shown_text.h"
#include "ports/port_list.h"
#include "ports/registry_read.h"
#include "serial/low_latency.h"

namespace tav {
namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

// "0403" as the kernel writes it in PRODUCT: hex without leading zeros.
std::string KernelHex(const std::string& id) {
    // "0403" gives "403", and "0000" gives "0", so an all-zero id never comes out empty.
    const std::size_t first = id.find_first_not_of('0');
    return first == std::string::npos ? std::string("0") : Lower(id.substr(first));
}

// The quoted value after `key` followed by `op` on the line (key compared
// without regard to case); empty when the line has none.
std::string QuotedAfter(const std::string& lowerLine, const std::string& key, const char* op) {
    // The lead carries the operator and the opening quote, so an assignment such as
    // ENV{PRODUCT}="..." is never taken for an "==" comparison.
    const std::string lead = Lower(key) + op + "\"";
    for (std::size_t at = lowerLine.find(lead); at != std::string::npos; at = lowerLine.find(lead, at + 1)) {
        // A match preceded by a letter or digit is part of a longer key, so it is skipped and the
        // next occurrence is tried.
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(lowerLine[at - 1])) != 0)) continue;
        const std::size_t begin = at + lead.size();
        const std::size_t end = lowerLine.find('"', begin);
        // A missing closing quote gives empty without looking further along the line.
        if (end == std::string::npos) return std::string();
        return lowerLine.substr(begin, end - begin);
    }
    return std::string();
}

bool AnyNonZero(const RegistryValue& value) {
    // A string value is off when empty or "0"; a binary value is on when any byte is non-zero, and
    // an empty one is off.
    if (value.isString) return RegistryText(value) != "" && RegistryText(value) != "0";
    for (unsigned char b : value.data)
        if (b != 0) return true;
    return false;
}

bool Contains(const std::string& text, const char* part) {
    return Lower(text).find(Lower(part)) != std::string::npos;
}

}  // namespace

namespace {

// The adapter's USB device instances under Enum\USB: the one whose instance
// name is the adapter's serial number, or every one of its ids when the
// serial number is not known (or not the instance name).
std::vector<std::string> UsbDeviceKeys(PortSources& sources, const AdapterInfo& adapter) {
    std::vector<std::string> keys;
    // Both ids are needed to name the device key, so without them no key is searched.
    if (adapter.vendorId.empty() || adapter.productId.empty()) return keys;
    const std::string device =
        std::string(PortList::kEnumRootNt) + "\\USB\\VID_" + adapter.vendorId + "&PID_" + adapter.productId;
    const std::vector<std::string> instances = RegistrySubKeys(sources, device);
    // A serial matching an instance name, without regard to case, narrows the search to that one
    // instance. Otherwise every instance with the same ids is checked.
    for (const std::string& instance : instances)
        if (!adapter.serialNumber.empty() && EqualNoCase(instance, adapter.serialNumber))
            return {device + "\\" + instance};
    for (const std::string& instance : instances) keys.push_back(device + "\\" + instance);
    return keys;
}

}  // namespace

bool UdevRuleNamesAdapter(const std::string& line, const std::string& vendorId,
                          const std::string& productId) {
    const std::size_t start = line.find_first_not_of(" \t");
    // Blank lines, comment lines and adapters with unknown ids never match.
    if (start == std::string::npos || line[start] == '#' || vendorId.empty() || productId.empty())
        return false;
    const std::string lower = Lower(line);
    const std::string product = QuotedAfter(lower, "ENV{PRODUCT}", "==");
    // A PRODUCT comparison decides on its own. The kernel's form is vendor/product/version, so
    // "403/6001/600" matches 0403:6001, while the trailing slash keeps "403/60011/..." from
    // matching.
    if (!product.empty())
        return product.rfind(KernelHex(vendorId) + "/" + KernelHex(productId) + "/", 0) == 0;
    // The forms are tried in this order, and the first one that carries both keys decides. A form
    // that has only one of them is passed over.
    for (const char* attr : {"ATTRS", "ATTR", "SYSFS"}) {
        const std::string vendor = QuotedAfter(lower, std::string(attr) + "{idVendor}", "==");
        const std::string prod = QuotedAfter(lower, std::string(attr) + "{idProduct}", "==");
        if (!vendor.empty() && !prod.empty()) return vendor == Lower(vendorId) && prod == Lower(productId);
    }
    return false;
}

std::vector<HostFinding> WindowsHostFindings(PortSources& sources, int portNumber,
                                             const AdapterInfo& adapter) {
    std::vector<HostFinding> findings;
    // An unidentified adapter has no device keys to check, so nothing is reported.
    if (!adapter.found) return findings;
    const std::string port = "COM" + std::to_string(portNumber);
    const std::string ids = "USB " + adapter.vendorId + ":" + adapter.productId;

    const auto hub = RegistryValues(sources, "SYSTEM\\CurrentControlSet\\Services\\USB");
    const RegistryValue* disabled = FindRegistryValue(hub, "DisableSelectiveSuspend");
    // A non-zero DisableSelectiveSuspend on the USB service skips the per-device check entirely.
    if (disabled == nullptr || !AnyNonZero(*disabled)) {
        for (const std::string& key : UsbDeviceKeys(sources, adapter)) {
            const auto parameters = RegistryValues(sources, key + "\\Device Parameters");
            const RegistryValue* suspend = FindRegistryValue(parameters, "SelectiveSuspendEnabled");
            const RegistryValue* power = FindRegistryValue(parameters, "EnhancedPowerManagementEnabled");
            // A device counts when either its selective suspend or its enhanced power management
            // value is on.
            if ((suspend == nullptr || !AnyNonZero(*suspend)) && (power == nullptr || !AnyNonZero(*power)))
                continue;
            findings.push_back(
                {"selective-suspend",
                 "Windows may suspend the cable's USB adapter (" + ids + ") when it seems idle (HKLM\\" +
                     ShownText(key) + "\\Device Parameters): bytes of a write can be lost while it wakes up.",
                 "Device Manager -> Universal Serial Bus controllers -> the adapter's USB device -> Power "
                 "Management: clear \"Allow the computer to turn off this device to save power\"; or Power "
                 "Options -> Change plan settings -> Change advanced power settings -> USB settings -> USB "
                 "selective suspend setting: Disabled. Then unplug the cable and plug it in again."});
            // At most one suspend finding, for the first key found with a setting on.
            break;
        }
    }

    // The refusal is recognised only from the product description, matched without regard to case.
    if (adapter.chipFamily == "PL2303" &&
        (Contains(adapter.product, "phased out") || Contains(adapter.product, "contact your supplier")))
        findings.push_back(
            {"driver",
             "The PL2303 driver on this PC refuses the chip of the cable on " + port + " (" + ids +
                 "), whose maker has phased it out: \"" + ShownText(adapter.product) + "\".",
             "Use a cable with a chip the current drivers support (FTDI, CP210x, CH340, or a current "
             "PL2303), or install the maker's older driver that still supports this chip and keep Windows "
             "Update from replacing it."});

    // The comparison is strict, so a timer exactly at the threshold is not reported.
    if (adapter.latencyTimerMs > kHighLatencyTimerMs)
        findings.push_back(
            {"latency",
             "The latency timer of " + port + " is " + std::to_string(adapter.latencyTimerMs) +
                 " ms: each block's one-byte answer waits for it, and a write takes longer.",
             "Device Manager -> the port -> Port Settings -> Advanced -> Latency Timer (msec): 1, then "
             "unplug the cable and plug it in again."});
    return findings;
}

HostFinding HolderFinding(const std::string& port, int pid, const std::string& process) {
    std::string holder = "another program";
    std::string end = "close that program";
    // Without a positive pid the holder stays unnamed; the process name is shown only next to a
    // pid.
    if (pid > 0) {
        holder = "process " + std::to_string(pid) +
                 (process.empty() ? std::string() : " (" + ShownText(process) + ")");
        end += " (or end it: kill " + std::to_string(pid) + " on Linux, Task Manager on Windows)";
    }
    return {"holder", port + " is held by " + holder + ": TAV cannot open it.",
            end + ", then check the cable again."};
}

HostFinding AccessFinding(const std::string& device, const std::string& group) {
    // With no group known, the device is described as open to its owner only.
    if (group.empty())
        return {"access", "You may not open " + device + ": the device admits only its owner.",
                "Install TAV's udev rule for the programming cables (70-tav-cables.rules, in the package) "
                "and plug the cable in again, or ask an administrator for read and write access to it."};
    // The group name passes through ShownText both in the description and in the usermod command.
    return {"access",
            "You may not open " + device + ": it belongs to the group " + ShownText(group) +
                " and you are not in it.",
            "sudo usermod -aG " + ShownText(group) +
                " $USER, then log out and in again (a programming cable named LC-40 or LC-60 is opened "
                "by the user at the desk once TAV's udev rule is installed)."};
}

}  // namespace tav
