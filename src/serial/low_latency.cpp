/*
 * Probes and adjusts an open adapter's latency. AskLowLatency reads the latency timer, asks the
 * driver for low-latency mode and reads the flag back to confirm it, then writes the timer down to
 * kLowLatencyTimerMs if it still reads higher. Each answer is recorded in a LatencyRequest, which
 * Low and LogText only read afterwards.
 */
#include "serial/low_latency.h"

namespace tav {

bool LatencyRequest::Low() const {
    // A timer reading decides on its own: with the flag set but the timer still at 16 ms, the port
    // does not count as low.
    if (timerAfter >= 0) return timerAfter <= kHighLatencyTimerMs;
    return flagWasOn || flagSet;
}

std::string LatencyRequest::LogText() const {
    std::string text = "SRLCOM:LowLatency asked the driver for low-latency mode: ";
    if (flagWasOn)
        text += "already on";
    else if (flagSet)
        text += "done";
    else
        text += "refused (" + flagRefused + ")";
    text += "; latency timer ";
    if (timerBefore < 0 && timerAfter < 0) return text + "not shown by the system";
    text += timerBefore < 0 ? std::string("unknown") : std::to_string(timerBefore) + " ms";
    if (!timerRefused.empty())
        text += ", asked for " + std::to_string(kLowLatencyTimerMs) + " ms: refused (" + timerRefused + ")";
    else if (timerWritten)
        text += ", asked for " + std::to_string(kLowLatencyTimerMs) + " ms";
    text += ", now " + (timerAfter < 0 ? std::string("unknown") : std::to_string(timerAfter) + " ms");
    return text;
}

LatencyRequest AskLowLatency(CommDevice& device) {
    LatencyRequest r;
    r.timerBefore = device.ReadLatencyTimer();
    bool on = false;
    DriverAnswer answer = device.GetLowLatency(on);
    if (answer.done && on) {
        r.flagWasOn = true;
    } else if (answer.done) {
        answer = device.SetLowLatency(true);
        // Taken only when the driver shows the flag afterwards.
        if (answer.done) answer = device.GetLowLatency(on);
        // A driver that accepts the set but still reports the flag off counts as a refusal, with
        // this text as its reason.
        if (answer.done && !on) answer = {false, "the driver kept normal latency"};
        r.flagSet = answer.done;
    }
    if (!r.flagWasOn && !r.flagSet) r.flagRefused = answer.systemText;
    r.timerAfter = device.ReadLatencyTimer();
    // A timer of -1 (unreadable) or already at 1 ms is left alone.
    if (r.timerAfter > kLowLatencyTimerMs) {
        const DriverAnswer written = device.WriteLatencyTimer(kLowLatencyTimerMs);
        r.timerWritten = written.done;
        if (!written.done) r.timerRefused = written.systemText;
        r.timerAfter = device.ReadLatencyTimer();
    }
    return r;
}

}  // namespace tav
