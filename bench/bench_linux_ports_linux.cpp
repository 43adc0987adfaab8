// One Linux port scan over a made-up machine like a busy service bench: 32
// legacy ttyS nodes of which one has a UART, 16 USB serial adapters (with
// by-id links and a gap in their numbering) and 200 remembered cables. The
// drop-down list rescans every time it opens, so this must stay far below
// what a person notices.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ports/port_list.h"
#include "ports/port_sources_linux.h"

namespace {

namespace fs = std::filesystem;
using namespace tav;

// Parent folders are created first, so any nested path can be written in one call.
void WriteText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Builds the dev tree, the sysfs tree and the links folder under root. main passes these three
// paths to LinuxPortSources as its roots.
void MakeMachine(const fs::path& root) {
    const fs::path dev = root / "dev", sys = root / "sys", links = root / "links";
    fs::create_directories(links);
    // A shared driver folder that each ttyS device's driver link points at.
    const fs::path placeholder = sys / "bus" / "drivers" / "serial8250";
    fs::create_directories(placeholder);
    for (int i = 0; i < 32; ++i) {
        const std::string name = "ttyS" + std::to_string(i);
        WriteText(dev / name, "");
        const fs::path device = sys / "devices" / "platform" / "serial8250" / name;
        fs::create_directories(device);
        fs::create_directory_symlink(placeholder, device / "driver");
        // Only ttyS0 gets a type other than 0, which makes it the single UART among the 32.
        WriteText(sys / "class" / "tty" / name / "type", i == 0 ? "4\n" : "0\n");
        fs::create_directory_symlink(device, sys / "class" / "tty" / name / "device");
    }
    for (int i = 0; i < 16; ++i) {
        // i * 2 + 1 gives ttyUSB1, 3, ..., 31, leaving every even number unused.
        const std::string name = "ttyUSB" + std::to_string(i * 2 + 1);  // every other number missing
        WriteText(dev / name, "");
        // USB devices 1-1 to 1-16. Each has an interface folder N:1.0 that holds the tty folder,
        // and the ids sit on the device folder above it.
        const std::string usbName = "1-" + std::to_string(i + 1);
        const fs::path usb = sys / "devices" / "pci0000:00" / usbName;
        const fs::path port = usb / (usbName + ":1.0") / name;
        fs::create_directories(port);
        WriteText(usb / "idVendor", "0403\n");
        WriteText(usb / "idProduct", "6001\n");
        WriteText(usb / "serial", "BENCH" + std::to_string(i) + "\n");
        WriteText(usb / "manufacturer", "Acme\n");
        // Odd i are LC-60 cables and even i LC-40, eight of each.
        WriteText(usb / "product", i % 2 ? "LC-60 USB Cable\n" : "LC-40 USB Cable\n");
        WriteText(usb / (usbName + ":1.0") / "bInterfaceNumber", "00\n");
        fs::create_directories(sys / "class" / "tty" / name);
        fs::create_directory_symlink(port, sys / "class" / "tty" / name / "device");
        fs::create_directories(dev / "serial" / "by-id");
        // The link is relative: from dev/serial/by-id, "../../ttyUSBn" resolves to dev/ttyUSBn.
        fs::create_symlink("../../" + name,
                           dev / "serial" / "by-id" / ("usb-Acme_BENCH" + std::to_string(i) + "-if00-port0"));
    }
    std::string remembered;
    for (int i = 0; i < 200; ++i) {
        // i % 200 equals i here, so the names are COM40 to COM239. Each has its own OLD serial,
        // and none matches the BENCH serials of the adapters.
        remembered +=
            "COM" + std::to_string(40 + i % 200) + "\tusb:0403:6001:OLD" + std::to_string(i) + ":if00\n";
    }
    WriteText(links / kRememberedPortsFile, remembered);
}

}  // namespace

int main() {
    std::random_device random;
    const fs::path root = fs::temp_directory_path() / ("tav-bench-ports-" + std::to_string(random()));
    MakeMachine(root);
    LinuxPortRoots roots{(root / "dev").string(), (root / "sys").string(), (root / "links").string()};
    PortList list(Normal, std::make_shared<LinuxPortSources>(roots));

    // Kept outside the timing, so only rescans are measured.
    list.Scan();  // the first scan learns the 16 adapters
    constexpr int kRounds = 200;
    std::vector<double> times;
    const std::clock_t cpuStart = std::clock();
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        list.Scan();
        times.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    // std::clock processor time, in microseconds per scan.
    const double cpu = 1e6 * static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC / kRounds;
    // Sorted so the middle, first and last entries give median, best and worst.
    std::sort(times.begin(), times.end());
    std::printf(
        "Linux port scan, 32 ttyS (1 UART), 16 USB adapters, 200 remembered cables: median %.1f us, "
        "best %.1f us, worst %.1f us, processor time %.1f us per scan (%d ports, %d scans)\n",
        times[times.size() / 2], times.front(), times.back(), cpu, list.Count(), kRounds);
    const int count = list.Count();
    // Without an error_code, a failed removal throws.
    fs::remove_all(root);
    // Passes only on 17 ports: the 16 adapters and the one ttyS node.
    return count == 17 ? 0 : 1;
}
