// One port scan over 64 serial devices and a deep device tree: the drop-down
// list rescans every time it opens, so this must stay far below what a person
// notices.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ports/memory_port_sources.h"
#include "ports/port_list.h"

namespace {

using namespace tav;

// 64 serial devices, each named in the tree at a depth of five keys under a
// bus branch, beside skipped branches, plus filler keys with several values
// each (about 3000 keys in all), and 300 present devices of which 64 name
// their port and every fourth a cable.
std::shared_ptr<MemoryPortSources> MakeMachine() {
    auto sources = std::make_shared<MemoryPortSources>();
    const std::string root = PortList::kEnumRootNt;
    for (int n = 1; n <= 64; ++n) {
        std::string com = "COM" + std::to_string(n);
        sources->AddString(PortList::kSerialCommKey, "\\Device\\Serial" + std::to_string(n), com);
        std::string key =
            root + "\\FTDIBUS\\VID_0403+PID_6001+A" + std::to_string(n) + "\\0000\\Device Parameters\\Port";
        sources->AddString(key, "DeviceDesc", "USB Serial Port");
        sources->AddString(key, "FriendlyName", "USB Serial Port (" + com + ")");
    }
    for (const char* skipped : {"PCI", "HID", "USBSTOR", "Root", "DISPLAY"}) {
        for (int i = 0; i < 100; ++i)
            sources->AddString(root + "\\" + skipped + "\\DEV_" + std::to_string(i), "FriendlyName", "x");
    }
    for (int bus = 0; bus < 20; ++bus) {
        for (int dev = 0; dev < 30; ++dev) {
            std::string key = root + "\\BUS" + std::to_string(bus) + "\\DEV_" + std::to_string(dev);
            for (int depth = 0; depth < 4; ++depth) {
                key += "\\Level" + std::to_string(depth);
                sources->AddString(key, "DeviceDesc", "Generic device");
                sources->AddString(key, "HardwareID", "BUS\\DEV_" + std::to_string(dev));
                sources->AddString(key, "Service", "generic");
            }
        }
    }
    for (int i = 0; i < 300; ++i) {
        if (i < 64) {
            std::string cable = (i % 4 == 0) ? "LC-60 USB Programming Cable" : "USB Serial Port";
            sources->AddDevice(cable + " (COM" + std::to_string(i + 1) + ")");
        } else {
            sources->AddDevice(i % 3 ? std::optional<std::string>("Some Device " + std::to_string(i))
                                     : std::nullopt);
        }
    }
    return sources;
}

}  // namespace

// Median, best and worst of `rounds` scans of `list`, in microseconds.
struct Times {
    double median, best, worst;
    double cpu;  // processor time per scan, less disturbed by other processes
};

Times TimeScans(PortList& list, int rounds) {
    list.Scan();  // warm up
    std::vector<double> times;
    std::clock_t cpuStart = std::clock();
    for (int i = 0; i < rounds; ++i) {
        auto start = std::chrono::steady_clock::now();
        list.Scan();
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    double cpu = 1e6 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC / rounds;
    std::sort(times.begin(), times.end());
    return Times{times[times.size() / 2], times.front(), times.back(), cpu};
}

int main() {
    constexpr int kRounds = 300;
    PortList list(Normal, MakeMachine());
    Times fixture = TimeScans(list, kRounds);
    std::printf(
        "port scan, 64 serial devices, deep device tree, 300 present devices: "
        "median %.1f us, best %.1f us, worst %.1f us, processor time %.1f us per scan (%d entries, %d "
        "scans)\n",
        fixture.median, fixture.best, fixture.worst, fixture.cpu, list.Count(), kRounds);

    // The same scan over this machine's own sources (devices, links, sysfs).
    PortList system(Normal, MakeSystemPortSources());
    Times own = TimeScans(system, 100);
    std::printf(
        "port scan of this machine: median %.1f us, best %.1f us, worst %.1f us, processor time %.1f us "
        "per scan (%d entries)\n",
        own.median, own.best, own.worst, own.cpu, system.Count());
    return list.Count() == 64 ? 0 : 1;
}
