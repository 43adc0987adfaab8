#include "replay.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace tav::sim {

namespace {

// A radio that is not answered calls again after this long: the PC may have
// emptied its queue just as the recorded call came.
constexpr Nanos kCallAgain = 100'000'000;
// Differences said on stderr; the rest are only counted.
constexpr std::size_t kMismatchesSaid = 20;

}  // namespace

Replay::Replay(const std::vector<TraceEvent>& events, const BootLoaderConfig& goodRadio)
    : m_goodRadio(goodRadio) {
    m_goodRadio.faults = Faults{};
    m_goodRadio.flashDelay = 0;
    std::size_t first = events.size();
    for (std::size_t i = 0; i < events.size() && first == events.size(); ++i)
        if (events[i].kind == TraceEventKind::Open) first = i;
    if (first == events.size()) {
        m_error = "the trace has no opening of the line: the port never opened, so no radio spoke";
        return;
    }
    m_openAt = events[first].micros * 1000;
    // Reads that failed from some point to the end: the line went away there.
    std::size_t hangUp = events.size();
    for (std::size_t i = events.size(); i-- > first;) {
        if (events[i].kind == TraceEventKind::Rx) break;
        if (events[i].kind == TraceEventKind::ReadFailed) hangUp = i;
    }
    bool afterGap = false;
    // The PC's last write and how much of it the line has echoed so far.
    const std::vector<std::uint8_t>* written = nullptr;
    std::size_t echoed = 0;
    for (std::size_t i = first; i < events.size(); ++i) {
        const TraceEvent& e = events[i];
        const Nanos at = e.micros * 1000;
        if (i == hangUp) {
            m_steps.push_back({Step::Kind::HangUp, at, {}, i + 1});
            break;
        }
        switch (e.kind) {
            case TraceEventKind::Rx:
                // What came after left-out events but before the PC's next
                // write answered a frame the good radio answers itself.
                if (!afterGap) {
                    // The recorded time of an echo is when the PC read it,
                    // which says nothing of the radio; the answer after it
                    // keeps its time from the echo.
                    const bool echo = written != nullptr && e.bytes.size() <= written->size() - echoed &&
                                      std::equal(e.bytes.begin(), e.bytes.end(), written->begin() + echoed);
                    m_steps.push_back({Step::Kind::Send, at, e.bytes, i + 1, echo});
                    echoed = echo ? echoed + e.bytes.size() : 0;
                    if (!echo) written = nullptr;
                }
                break;
            case TraceEventKind::Tx:
                afterGap = false;
                written = &e.bytes;
                echoed = 0;
                m_steps.push_back({Step::Kind::Expect, at, e.bytes, i + 1});
                break;
            case TraceEventKind::Gap: {
                // The last exchange before the left-out events may be cut: the
                // good radio takes its frame whole, with its answer.
                std::size_t from = m_steps.size();
                for (std::size_t k = m_steps.size(); k-- > 0;) {
                    if (m_steps[k].kind == Step::Kind::Gap) break;
                    if (m_steps[k].kind == Step::Kind::Expect) {
                        from = k;
                        break;
                    }
                }
                m_steps.erase(m_steps.begin() + std::ptrdiff_t(from), m_steps.end());
                m_steps.push_back({Step::Kind::Gap, at, {}, i + 1});
                afterGap = true;
                break;
            }
            default:
                break;
        }
    }
    m_firstExpect = m_steps.size();
    for (std::size_t k = 0; k < m_steps.size() && m_firstExpect == m_steps.size(); ++k)
        if (m_steps[k].kind != Step::Kind::Send) m_firstExpect = k;
}

void Replay::Opened(Nanos now) {
    if (m_started || !m_error.empty()) return;
    m_started = true;
    m_anchorWall = now;
    m_anchorRecorded = m_openAt;
    m_events.push_back("replay-start " + std::to_string(m_steps.size()) + " steps");
}

void Replay::OnByte(std::uint8_t value, Nanos arrival) {
    if (m_started) m_fromPc.push_back({value, arrival});
}

void Replay::Send(const std::vector<std::uint8_t>& bytes, Nanos ready) {
    for (const std::uint8_t b : bytes) m_output.push_back({b, ready});
}

void Replay::Mismatch(const Owed& owed, std::uint8_t got) {
    if (owed.step == m_lastMismatchStep) return;
    m_lastMismatchStep = owed.step;
    const Step& step = m_steps[owed.step];
    if (m_mismatches++ >= kMismatchesSaid) return;
    char text[200];
    std::snprintf(text, sizeof text,
                  "the PC sent %02X where event %zu of the trace (a write of %zu bytes) has %02X at byte %u; "
                  "the replay goes on",
                  unsigned(got), step.event, step.bytes.size(), unsigned(owed.value),
                  unsigned(owed.offset + 1));
    m_mismatchTexts.push_back(text);
}

void Replay::Settle() {
    while (!m_owed.empty() && !m_fromPc.empty()) {
        if (m_fromPc.front().first != m_owed.front().value) Mismatch(m_owed.front(), m_fromPc.front().first);
        m_owed.pop_front();
        m_fromPc.pop_front();
    }
}

void Replay::AcrossGap() {
    Settle();
    if (!m_owed.empty()) return;
    const Step* target =
        m_step < m_steps.size() && m_steps[m_step].kind == Step::Kind::Expect ? &m_steps[m_step] : nullptr;
    while (!m_fromPc.empty()) {
        const auto byte = m_fromPc.front();
        m_fromPc.pop_front();
        if (target == nullptr) {
            m_loader->OnByte(byte.first, byte.second);
            continue;
        }
        // Bytes that may begin the frame after the gap wait; the others go
        // to the good radio.
        m_held.push_back(byte);
        if (target->bytes[m_held.size() - 1] != byte.first) {
            do {
                m_loader->OnByte(m_held.front().first, m_held.front().second);
                m_held.erase(m_held.begin());
            } while (!m_held.empty() &&
                     !std::equal(m_held.begin(), m_held.end(), target->bytes.begin(),
                                 [](const auto& held, std::uint8_t want) { return held.first == want; }));
        }
        if (m_held.size() == target->bytes.size()) {
            m_anchorWall = m_held.front().second;
            m_anchorRecorded = target->at;
            m_held.clear();
            m_gapMode = false;
            m_events.push_back("replay-resumed at event " + std::to_string(target->event));
            ++m_step;
            break;
        }
    }
    if (m_loader) {
        for (const OutByte& b : m_loader->TakeOutput()) m_output.push_back(b);
        for (const std::string& e : m_loader->TakeEvents()) m_events.push_back("replay-gap " + e);
        if (!m_gapMode) m_loader.reset();
    }
}

void Replay::Advance(Nanos now) {
    if (!m_started) return;
    for (;;) {
        Settle();
        if (m_gapMode) {
            AcrossGap();
            if (m_gapMode) return;
            continue;
        }
        if (m_step >= m_steps.size()) return;
        const Step& step = m_steps[m_step];
        switch (step.kind) {
            case Step::Kind::Send:
                if (step.echo) {
                    // The line echoes what the PC wrote once it is here.
                    if (!m_owed.empty()) return;
                    Send(step.bytes, now);
                    m_anchorWall = now;
                    m_anchorRecorded = step.at;
                    ++m_step;
                    continue;
                }
                if (now < Due(step)) return;
                Send(step.bytes, Due(step));
                if (m_step + 1 == m_firstExpect) m_callSent = now;
                ++m_step;
                continue;
            case Step::Kind::Expect:
                // The PC's write has begun once its first byte is here: what
                // came after it in the trace is timed from that byte.
                if (!m_owed.empty() || m_fromPc.empty()) {
                    if (m_step == m_firstExpect && m_callSent >= 0 && m_fromPc.empty() &&
                        now >= m_callSent + kCallAgain) {
                        // Not answered: the call went into a queue the PC emptied.
                        Send(m_steps[m_step - 1].bytes, now);
                        m_callSent = now;
                        m_events.push_back("replay-call-again");
                    }
                    return;
                }
                m_anchorWall = m_fromPc.front().second;
                m_anchorRecorded = step.at;
                for (std::size_t i = 0; i < step.bytes.size(); ++i)
                    m_owed.push_back({step.bytes[i], std::uint32_t(m_step), std::uint32_t(i)});
                ++m_step;
                continue;
            case Step::Kind::Gap:
                m_gapMode = true;
                m_loader.emplace(m_goodRadio);
                m_loader->SkipSync();
                m_held.clear();
                m_events.push_back("replay-gap at event " + std::to_string(step.event) +
                                   ": answering as a good radio");
                ++m_step;
                continue;
            case Step::Kind::HangUp:
                if (now < Due(step)) return;
                m_hangUp = true;
                m_step = m_steps.size();
                m_events.push_back("replay-hangup at event " + std::to_string(step.event));
                return;
        }
    }
}

Nanos Replay::NextDue() const {
    if (!m_started || m_gapMode || m_step >= m_steps.size()) return -1;
    const Step& step = m_steps[m_step];
    if (step.kind == Step::Kind::Send && step.echo) return -1;
    if (step.kind == Step::Kind::Send || step.kind == Step::Kind::HangUp) return Due(step);
    if (step.kind == Step::Kind::Expect && m_step == m_firstExpect && m_callSent >= 0)
        return m_callSent + kCallAgain;
    return -1;
}

std::vector<OutByte> Replay::TakeOutput() {
    std::vector<OutByte> out;
    out.swap(m_output);
    return out;
}

std::vector<std::string> Replay::TakeEvents() {
    std::vector<std::string> out;
    out.swap(m_events);
    return out;
}

std::vector<std::string> Replay::TakeMismatches() {
    std::vector<std::string> out;
    out.swap(m_mismatchTexts);
    return out;
}

bool Replay::TakeHangUp() {
    const bool hangUp = m_hangUp;
    m_hangUp = false;
    return hangUp;
}

}  // namespace tav::sim
