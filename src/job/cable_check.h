#pragma once
// Checking a programming cable without a radio: the line echoes every byte
// the PC sends, whether a radio is on it or not. At each rate the cable may
// use, a varied pattern goes out, one byte at a time and in frames the size
// of a block; its echo is compared byte for byte and the round trips are
// timed. From them: how long a full write takes on this cable, against the
// line's floor.
//
// Nothing sent is something a radio's boot loader acts on: the pattern holds
// neither the sync byte nor the sync answer, nor any command opcode, so no
// frame can begin. A sync byte that comes back is a radio calling on the line,
// and is set apart from the echo.
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/clock.h"
#include "serial/cable_code.h"
#include "serial/comm_device.h"
#include "serial/low_latency.h"

namespace tav {

// The bytes the check sends, in the order it sends them: every byte value but
// the ones a boot loader acts on, scrambled so that neighbours differ in many
// bits.
const std::vector<std::uint8_t>& CableTestPattern();
// A byte a boot loader acts on (sync byte, sync answer, command opcodes).
bool IsBootLoaderByte(std::uint8_t value);

// The rates a write may use on this cable, by the cable/baud rule for a known
// product.
std::vector<int> AllowedBaudRates(CableCode cable);

struct CableCheckSettings {
    int oneByteTrials = 8;  // one-byte round trips per rate
    int frames = 5;         // block-sized frames per rate
    int blocks = 540;       // the write the estimate is made for
};

struct RateCheck {
    int baud = 0;
    bool opened = false;
    PortOpenFailure openFailure;  // when it could not be opened
    LatencyRequest latency;       // what opening asked of the adapter
    long long sent = 0;           // bytes sent
    long long echoed = 0;         // echo bytes that came back
    long long wrong = 0;          // of them, not the byte sent
    long long radioBytes = 0;     // sync bytes of a radio on the line, set apart
    bool stopped = false;         // the echo stopped before all came back
    double oneByteMs = 0;         // mean round trip of a one-byte send
    double oneByteMaxMs = 0;
    double frameMs = 0;  // median round trip of a block frame (send to last echo byte)
    bool pass = false;
};

struct CableEstimate {
    int baud = 0;
    int blocks = 0;
    double writeMs = 0;  // a full write on this cable
    double floorMs = 0;  // the line's floor for it
};

// The per-block floor of the line at `baud`: the frame, its echo one byte
// behind and the ACK (1032 byte times of 10 bits), and the wait after a send.
double BlockFloorMs(int baud);

// The estimate of a full write from a rate's measured block round trip.
CableEstimate EstimateWrite(const RateCheck& rate, int blocks);

// What the cable costs a full write, in words: the seconds it adds over the
// line's floor and why. A lone byte that comes back late (an adapter's
// latency timer) delays each block's one-byte answer, whatever the frames
// showed; an estimate below the floor means the port did not keep a real
// line's rate, so the cable's share cannot be told. `latencyMs` is the
// adapter's timer (-1 when it shows none).
std::string WriteEstimateText(const CableEstimate& estimate, const RateCheck& rate, int latencyMs);

// Checks the cable on port `portNumber` of `device` at `baud`; the port is
// opened as a write opens it and closed again.
RateCheck CheckCableAtRate(CommDevice& device, Clock& clock, int portNumber, CableCode cable, int baud,
                           const CableCheckSettings& settings);

// What to check when a rate failed; empty when it passed.
std::string CableFailureText(const RateCheck& rate);

}  // namespace tav
