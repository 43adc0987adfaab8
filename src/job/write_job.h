#pragma once
// One write as the WRITE command hands it to the worker thread, the cable
// handling it uses, and the rules that decide whether it may start.
#include <atomic>
#include <vector>

#include "app/run_mode.h"
#include "image/transfer_record.h"
#include "protocol/write_state.h"
#include "serial/cable_code.h"

namespace tav {

// The CableCode of a port whose entry in the port list has this CableType
// (LC40 1, LC40S 2, LC60 4; anything else, "Not Found" included, 0).
CableCode CableCodeFor(int cableType);

struct WriteJob {
    int portNumber = 0;
    CableCode cableCode = NoCable;
    int baudRate = 0;
    TransferRecord* transfer = nullptr;  // stays in place for the whole write
};

// The product, cable and baud-rate rule of the WRITE command.
struct WriteDecision {
    int refuseText = 0;             // 189 or 192: show it (caption "TAV", warning) and do not write
    bool supplyNotice = false;      // show text 188 (caption "TAV", warning), then write
    CableCode cableCode = NoCable;  // the cable code the write uses
};

// productType: LookupProductType of the image's product code (1 for a product
// of the product table).
WriteDecision DecideWrite(int productType, CableCode cableCode, int baudRate, RunMode runMode);

// The stop request of the single-write front ends' running write (a
// StopRequest value). Written by both threads, read afresh at every
// checkpoint of the protocol.
extern std::atomic<int> g_stopRequest;

// How the single-write front ends' current image was read (a ContainerFlag):
// NotYetLoaded until the first WRITE has loaded a file.
extern std::atomic<int> g_containerFile;

// The state record of the single-write front ends: g_stopRequest,
// g_containerFile, g_stopBits, the log g_logging points to now (lines
// without a prefix) and g_lastResult.
WriteState SingleWriteState();

}  // namespace tav
