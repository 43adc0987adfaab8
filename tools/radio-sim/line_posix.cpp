#include "line_posix.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tav::sim {

Nanos Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool Line::ReadFromPc(Nanos now) {
    std::uint8_t buffer[4096];
    for (;;) {
        ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            if (m_wroteSinceRead) {
                m_turnGap = now - m_lastWrite;
                m_wroteSinceRead = false;
            }
            for (ssize_t i = 0; i < n; ++i) {
                m_rxFree = std::max(m_rxFree, now) + m_byteTime;
                m_rx.push_back({buffer[i], m_rxFree});
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        // EIO: nobody holds the slave open. We hold it ourselves, so this
        // only happens when the line is really gone.
        return n < 0 && errno == EIO;
    }
}

void Line::Queue(const std::vector<OutByte>& bytes) {
    for (const OutByte& b : bytes) {
        // Keep the pending bytes ordered by their ready time; equal times
        // keep their order.
        auto at = std::upper_bound(m_pending.begin(), m_pending.end(), b.ready,
                                   [](Nanos t, const OutByte& o) { return t < o.ready; });
        m_pending.insert(at, b);
    }
}

void Line::Transmit(Nanos now) {
    PutOnWire(now);
    // Through the adapter: what has come off the wire waits in the chip
    // until it sends its next packet.
    if (m_adapter.enabled()) {
        while (!m_wire.empty() && m_wire.front().second <= now) {
            m_adapter.Take(m_wire.front().first, m_wire.front().second);
            m_wire.pop_front();
        }
        m_adapter.Release(now, m_toPc);
    }
    WriteToPc(m_adapter.enabled() ? m_toPc : m_wire, now);
}

void Line::PutOnWire(Nanos now) {
    while (!m_pending.empty() && m_pending.front().ready <= now) {
        const OutByte b = m_pending.front();
        m_pending.pop_front();
        m_txFree = std::max(m_txFree, b.ready) + m_byteTime;
        m_wire.push_back({b.value, m_txFree});
    }
}

void Line::WriteToPc(Timed& toPc, Nanos now) {
    std::uint8_t buffer[4096];
    std::size_t n = 0;
    while (n < toPc.size() && n < sizeof buffer && toPc[n].second <= now) {
        buffer[n] = toPc[n].first;
        ++n;
    }
    if (n == 0) return;
    // Byte-paced: each byte is a write of its own, as a UART without a
    // FIFO hands the PC one byte per interrupt; bytes that fell due while
    // we slept still go one by one.
    const std::size_t step = m_bytePaced ? 1 : n;
    std::size_t done = 0;
    while (done < n) {
        const ssize_t written = ::write(m_master, buffer + done, std::min(step, n - done));
        if (written <= 0) break;
        done += std::size_t(written);
        const Nanos at = Now();
        const Nanos late = at - toPc[done - 1].second;
        m_lateSum += late;
        m_lateMax = std::max(m_lateMax, late);
        ++m_writes;
        m_bytesToPc += written;
        m_lastWrite = at;
        m_wroteSinceRead = true;
    }
    toPc.erase(toPc.begin(), toPc.begin() + static_cast<long>(done));
    m_blocked = done < n;
}

Nanos Line::NextDue(Nanos now) const {
    Nanos due = -1;
    auto consider = [&](Nanos t) { due = (due < 0 || t < due) ? t : due; };
    if (m_bytePaced) {
        // Every byte on its own time, each direction: the worst case for
        // the PC, which sees its bytes come one at a time.
        if (!m_rx.empty()) consider(m_rx.front().second);
        if (!m_pending.empty()) consider(m_pending.front().ready);
        if (!m_wire.empty() && !m_blocked) consider(m_wire.front().second);
        return due;
    }
    const Nanos batch = now + kBatch;
    if (!m_rx.empty()) consider(std::min(m_rx.back().second, std::max(m_rx.front().second, batch)));
    if (!m_pending.empty()) consider(m_pending.front().ready);
    if (!m_wire.empty() && !m_blocked) {
        const Nanos first = m_wire.front().second;
        consider(m_rx.empty() ? std::min(m_wire.back().second, std::max(first, batch))
                              : std::max(first, batch));
    }
    if (m_adapter.enabled() && !m_blocked) {
        if (const Nanos release = m_adapter.NextRelease(); release >= 0) consider(release);
        if (!m_toPc.empty()) consider(m_toPc.front().second);
    }
    return due;
}

void Line::Clear() {
    m_rx.clear();
    m_pending.clear();
    m_wire.clear();
    m_toPc.clear();
    m_adapter.Clear();
}

}  // namespace tav::sim
