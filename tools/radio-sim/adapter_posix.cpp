/*
 * Emulates a USB serial chip's timing: Take queues each radio byte with its arrival time,
 * NextRelease says when the next packet with data leaves, and Release moves every byte sent by a
 * given time into the PC's queue, stamped with its packet time. Release sets m_lastPacket, which
 * fixes the grid of periodic ticks that NextTick counts from. AdapterSysfs builds a sysfs-shaped
 * tree for the pty, records the folders it made so Remove can delete them, and keeps the
 * latency_timer path so the value the PC writes can be read back.
 */
#include "adapter_posix.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace tav::sim {

Nanos Adapter::NextTick(Nanos after) const {
    if (m_lastPacket == 0 || after < m_lastPacket) return after + m_latency;
    // With a 16 ms latency and the last packet at 100 ms, a byte at 140 ms gives 40/16+1 = 3
    // periods and goes at 148 ms; a byte at exactly 132 ms also waits until 148 ms.
    const Nanos periods = (after - m_lastPacket) / m_latency + 1;
    return m_lastPacket + periods * m_latency;
}

Nanos Adapter::Due() const {
    // Needs at least one held byte. With LastByte every byte restarts the timer, so the wait runs
    // from the newest byte; otherwise the oldest byte waits for the next tick.
    return m_timer == Timer::LastByte ? m_held.back().second + m_latency : NextTick(m_held.front().second);
}

Nanos Adapter::NextRelease() const {
    if (m_held.empty()) return -1;
    Nanos due = Due();
    // A full buffer goes out when its filling byte arrives, if that comes before the timer.
    if (m_held.size() >= m_buffer) due = std::min(due, m_held[m_buffer - 1].second);
    return due;
}

void Adapter::Release(Nanos now, std::deque<std::pair<std::uint8_t, Nanos>>& out) {
    while (!m_held.empty()) {
        const Nanos tick = Due();
        // With a 62-byte buffer and 100 bytes held before the tick, the first packet carries 62
        // bytes when the 62nd arrives, and the next pass sends the other 38 at the tick.
        const bool full = m_held.size() >= m_buffer && m_held[m_buffer - 1].second <= tick;
        const Nanos at = full ? m_held[m_buffer - 1].second : tick;
        if (at > now) break;
        std::size_t n = 0;
        while (n < m_held.size() && n < m_buffer && m_held[n].second <= at) ++n;
        for (std::size_t i = 0; i < n; ++i) out.push_back({m_held[i].first, at});
        m_held.erase(m_held.begin(), m_held.begin() + long(n));
        // A new packet moves the grid of ticks that NextTick counts from.
        m_lastPacket = at;
    }
}

std::string AdapterSysfs::Create(const std::string& root, const std::string& pty, const std::string& product,
                                 int latencyMs) {
    std::error_code ec;
    // The names come from the pty's file name: /dev/pts/3 gives 1-3, 1-3:1.0 and ttyUSB3.
    const std::string name = fs::path(pty).filename().string();
    const std::string usbName = "1-" + name;
    const fs::path usb = fs::path(root) / "devices" / "radio-sim" / "usb1" / usbName;
    const fs::path port = usb / (usbName + ":1.0") / ("ttyUSB" + name);
    const fs::path driver = fs::path(root) / "bus" / "usb-serial" / "drivers" / "ftdi_sio";
    const fs::path classDir = fs::path(root) / "class" / "tty" / name;
    fs::create_directories(port, ec);
    if (!ec) fs::create_directories(driver, ec);
    if (!ec) fs::create_directories(classDir, ec);
    if (ec) return "cannot create the adapter's sysfs folders under " + root + ": " + ec.message();
    // Only these two folders are recorded, so Remove leaves the driver folder in place.
    m_made.push_back(usb.string());
    m_made.push_back(classDir.string());
    auto write = [&](const fs::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text << "\n";
    };
    write(usb / "idVendor", "0403");
    write(usb / "idProduct", "6001");
    write(usb / "product", product);
    write(usb / "serial", "RSIM" + name);
    write(usb / (usbName + ":1.0") / "bInterfaceNumber", "00");
    fs::create_directory_symlink(driver, port / "driver", ec);
    fs::create_directory_symlink(port, classDir / "device", ec);
    if (ec) return "cannot link the adapter's sysfs folders under " + root + ": " + ec.message();
    m_latencyFile = (port / "latency_timer").string();
    // Until the PC writes its own value, ReadLatency returns this starting one.
    write(m_latencyFile, std::to_string(latencyMs));
    return std::string();
}

int AdapterSysfs::ReadLatency() const {
    if (m_latencyFile.empty()) return -1;
    std::ifstream in(m_latencyFile);
    int ms = -1;
    // An unreadable file or text that is not a number gives -1.
    return in >> ms ? ms : -1;
}

void AdapterSysfs::Remove() {
    std::error_code ec;
    // Errors are ignored, so Remove goes on through every recorded folder.
    for (auto it = m_made.rbegin(); it != m_made.rend(); ++it) fs::remove_all(*it, ec);
    m_made.clear();
    m_latencyFile.clear();
}

}  // namespace tav::sim
