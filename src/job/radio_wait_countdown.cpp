/*
 * Turns the protocol's nominal time left into a countdown by stretching it with how slowly the
 * elapsed attempts have actually run.
 */
#include "job/radio_wait_countdown.h"

#include <algorithm>

namespace tav {

unsigned RadioWaitCountdown::Update(unsigned nominalMsLeft, std::int64_t nowMs) {
    if (m_startNominal == 0 || nominalMsLeft > m_lastNominal) {
        m_startMs = nowMs;
        m_startNominal = nominalMsLeft;
        m_lastNominal = nominalMsLeft;
        return nominalMsLeft;
    }
    m_lastNominal = nominalMsLeft;
    const unsigned nominalDone = m_startNominal - nominalMsLeft;
    if (nominalDone == 0) return nominalMsLeft;
    // The attempts never take less than their timeouts.
    const double stretch = std::max(1.0, double(nowMs - m_startMs) / double(nominalDone));
    return unsigned(double(nominalMsLeft) * stretch + 0.5);
}

}  // namespace tav
