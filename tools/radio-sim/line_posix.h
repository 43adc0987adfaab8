#pragma once
// The line between the PC and the radio, over the master side of the
// pseudo-terminal. Without a line rate every byte is there at once. With one,
// each byte takes 10 bit times on its wire: a byte the PC wrote is handed to
// the radio when its last bit has arrived, and a byte the radio sends is
// handed to the PC when its last bit has gone out. The two directions run at
// the same time (the echo of a frame runs one byte behind the frame). The
// bytes toward the PC go out in batches of about a millisecond, or
// byte-paced, each byte on its own when its last bit is out, as from a UART
// without a FIFO.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "adapter_posix.h"
#include "boot_loader.h"

namespace tav::sim {

// The monotonic clock.
Nanos Now();

class Line {
  public:
    static constexpr Nanos kBatch = 1'000'000;

    Line(int master, Nanos byteTime, Adapter& adapter, bool bytePaced)
        : m_master(master), m_byteTime(byteTime), m_bytePaced(bytePaced), m_adapter(adapter) {}

    // Reads what the PC has written; false when the line is gone.
    bool ReadFromPc(Nanos now);

    // Bytes whose last bit has arrived by now.
    template <typename F>
    void Deliver(Nanos now, F&& onByte) {
        while (!m_rx.empty() && m_rx.front().second <= now) {
            auto [value, arrival] = m_rx.front();
            m_rx.pop_front();
            onByte(value, arrival);
        }
    }

    void Queue(const std::vector<OutByte>& bytes);

    // Puts ready bytes on the wire and hands finished ones to the PC.
    void Transmit(Nanos now);

    // The next time to look at the line, or -1 when nothing is due. The
    // bytes of a burst are handed on in batches, at most one wake-up per
    // kBatch, but the last byte of a burst exactly on its time: what a PC
    // waits for (the end of an echo, an ACK) is never late, and the line
    // model does not cost a wake-up per byte. While bytes from the PC are
    // still coming in, their echo is not at its end yet: it goes in batches.
    Nanos NextDue(Nanos now) const;

    void SetByteTime(Nanos byteTime) { m_byteTime = byteTime; }
    Nanos byteTime() const { return m_byteTime; }

    // Drops everything on the line (the radio was switched off).
    void Clear();

    bool blocked() const { return m_blocked; }

    // Time from our last write to the PC's next bytes, once per turn; -1
    // when no new turn began.
    Nanos TakeTurnGap() {
        Nanos gap = m_turnGap;
        m_turnGap = -1;
        return gap;
    }
    // How late bytes reached the PC against the line model (wake-up delays).
    double MeanLatenessMs() const { return m_writes ? m_lateSum / 1e6 / m_writes : 0.0; }
    // The writes that handed bytes to the PC, and those bytes.
    long long writesToPc() const { return m_writes; }
    long long bytesToPc() const { return m_bytesToPc; }
    double MaxLatenessMs() const { return m_lateMax / 1e6; }
    // When the last byte put on the wire finishes by the line model.
    Nanos LastCompletion() const { return m_txFree; }
    std::size_t queued() const { return m_pending.size() + m_wire.size() + m_toPc.size() + m_adapter.held(); }

  private:
    using Timed = std::deque<std::pair<std::uint8_t, Nanos>>;

    // Moves the bytes due by now from the radio onto the wire.
    void PutOnWire(Nanos now);
    // Writes the bytes that have reached the PC's end by now to it.
    void WriteToPc(Timed& toPc, Nanos now);

    int m_master;
    Nanos m_byteTime;
    bool m_bytePaced;  // every byte at its own time, written on its own
    Nanos m_rxFree = 0;
    Nanos m_txFree = 0;
    bool m_blocked = false;
    Nanos m_lastWrite = 0;
    bool m_wroteSinceRead = false;
    Nanos m_turnGap = -1;
    Nanos m_lateSum = 0;
    Nanos m_lateMax = 0;
    long long m_writes = 0;
    long long m_bytesToPc = 0;
    Timed m_rx;
    std::deque<OutByte> m_pending;
    Timed m_wire;
    Adapter& m_adapter;
    Timed m_toPc;  // sent by the adapter, not yet written to the PC
};

}  // namespace tav::sim
