#pragma once
// The PC's side of a USB serial adapter, as radio-sim emulates it: the chip
// holds the bytes it receives from the radio and sends them to the PC in one
// USB packet when its buffer is full or its latency timer runs out. On FTDI
// chips the timer runs from the chip's last packet to the PC (it sends one
// every period, with or without data), so a lone byte waits up to a whole
// period and the tail of a burst waits out what is left of it. Other chips
// (CP210x) wait for a quiet line instead: the timer starts again with every
// byte (Timer::LastByte).
//
// With a sysfs folder the adapter shows itself as the PC's port code reads a
// real one: <sysfs>/class/tty/<pty name>/device is its serial port with the
// attribute latency_timer, up the tree the USB device with its ids and product
// string. The adapter follows what the PC writes into latency_timer (TAV asks
// for 1 ms when it opens the port), as a real chip follows its driver.
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "boot_loader.h"

namespace tav::sim {

class Adapter {
  public:
    enum class Timer { Packet, LastByte };

    // latencyMs 0: no adapter, every byte goes on at once.
    Adapter(int latencyMs, int bufferBytes, Timer timer = Timer::Packet)
        : m_latency(Nanos(latencyMs) * 1'000'000), m_buffer(bufferBytes), m_timer(timer) {}

    bool enabled() const { return m_latency > 0; }
    int latencyMs() const { return int(m_latency / 1'000'000); }
    void SetLatencyMs(int ms) {
        if (ms > 0) m_latency = Nanos(ms) * 1'000'000;
    }

    // A byte from the radio has reached the chip.
    void Take(std::uint8_t value, Nanos at) { m_held.push_back({value, at}); }

    // Moves what the chip has sent by now into `out`.
    void Release(Nanos now, std::deque<std::pair<std::uint8_t, Nanos>>& out);

    // When the chip sends its next packet with data; -1 when it holds nothing.
    Nanos NextRelease() const;

    void Clear() { m_held.clear(); }
    std::size_t held() const { return m_held.size(); }

  private:
    // When the timer runs out for what the chip holds.
    Nanos Due() const;
    Nanos NextTick(Nanos after) const;

    Nanos m_latency;
    std::size_t m_buffer;
    Timer m_timer;
    Nanos m_lastPacket = 0;
    std::deque<std::pair<std::uint8_t, Nanos>> m_held;
};

// The emulated adapter's entries in a sysfs-shaped folder, removed again on
// destruction.
class AdapterSysfs {
  public:
    AdapterSysfs() = default;
    AdapterSysfs(const AdapterSysfs&) = delete;
    AdapterSysfs& operator=(const AdapterSysfs&) = delete;
    ~AdapterSysfs() { Remove(); }

    // Creates the entries of the adapter behind `pty`; empty on success, else
    // the reason.
    std::string Create(const std::string& root, const std::string& pty, const std::string& product,
                       int latencyMs);
    // The latency_timer file, empty when none was made.
    const std::string& latencyFile() const { return m_latencyFile; }
    // The value in latency_timer now; -1 when it cannot be read.
    int ReadLatency() const;
    void Remove();

  private:
    std::vector<std::string> m_made;  // removed in reverse order
    std::string m_latencyFile;
};

}  // namespace tav::sim
