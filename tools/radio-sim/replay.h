#pragma once
// The radio of a saved trace (radio-sim --replay): from the PC's opening of
// the line, the bytes the PC received are sent again at their recorded times,
// each relative to the PC's last recorded write; the PC's writes are waited
// for and compared with the trace (a difference is said and the play goes
// on); a silence stays silent; reads that failed to the trace's end hang the
// line up. Across events the recording left out, a good boot loader answers
// (echo and ACK) until the PC writes the first frame recorded after them.
// Pure logic, like the boot loader: bytes come in with their arrival time,
// bytes to send go out with the earliest time they may start on the line.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boot_loader.h"
#include "job/line_trace.h"

namespace tav::sim {

class Replay {
  public:
    // goodRadio: the boot loader that answers across left-out events.
    Replay(const std::vector<TraceEvent>& events, const BootLoaderConfig& goodRadio);

    // Why the trace cannot be played; empty when it can.
    const std::string& error() const { return m_error; }

    // The PC opened the line: the first call starts the play.
    void Opened(Nanos now);
    bool started() const { return m_started; }
    // One byte from the PC, at the time its last bit arrived.
    void OnByte(std::uint8_t value, Nanos arrival);
    // Plays what is due by now.
    void Advance(Nanos now);
    // When the next byte is due to go out; -1 while the play waits for the PC.
    Nanos NextDue() const;
    // Every step was played (the radio keeps silent from now on).
    bool finished() const { return m_step >= m_steps.size() && !m_gapMode; }
    std::size_t steps() const { return m_steps.size(); }
    std::size_t played() const { return m_step; }

    std::vector<OutByte> TakeOutput();
    std::vector<std::string> TakeEvents();
    // The differences between the PC's bytes and the trace, for stderr.
    std::vector<std::string> TakeMismatches();
    // True once, when the trace's end says the line went away.
    bool TakeHangUp();

  private:
    struct Step {
        enum class Kind { Send, Expect, Gap, HangUp } kind;
        Nanos at = 0;  // recorded, from the recording's start
        std::vector<std::uint8_t> bytes;
        std::size_t event = 0;  // its place among the trace's events, from 1
        // A Send that is the line's echo of the PC's write before it: sent as
        // soon as that write is here, whenever the PC happened to read it.
        bool echo = false;
    };

    // A byte the PC owes: what the trace has at that place.
    struct Owed {
        std::uint8_t value;
        std::uint32_t step;
        std::uint32_t offset;
    };

    Nanos Due(const Step& step) const { return m_anchorWall + (step.at - m_anchorRecorded); }
    // Compares what came from the PC with what it owes.
    void Settle();
    // Across left-out events: the good radio answers until the next frame.
    void AcrossGap();
    void Send(const std::vector<std::uint8_t>& bytes, Nanos ready);
    void Mismatch(const Owed& owed, std::uint8_t got);

    std::string m_error;
    std::vector<Step> m_steps;
    std::size_t m_step = 0;
    Nanos m_openAt = 0;  // recorded
    bool m_started = false;
    Nanos m_anchorWall = 0;
    Nanos m_anchorRecorded = 0;
    std::deque<std::pair<std::uint8_t, Nanos>> m_fromPc;  // not yet compared or handed on
    std::deque<Owed> m_owed;                              // of the Expect steps begun
    std::size_t m_firstExpect = 0;                        // the step of the PC's first write
    Nanos m_callSent = -1;  // when the radio's last call before the PC's first write went out
    std::size_t m_lastMismatchStep = SIZE_MAX;
    std::size_t m_mismatches = 0;
    bool m_gapMode = false;
    BootLoaderConfig m_goodRadio;
    std::optional<BootLoader> m_loader;
    std::vector<std::pair<std::uint8_t, Nanos>> m_held;  // bytes that may begin the frame after the gap
    bool m_hangUp = false;
    std::vector<OutByte> m_output;
    std::vector<std::string> m_events;
    std::vector<std::string> m_mismatchTexts;
};

}  // namespace tav::sim
