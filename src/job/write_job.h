#pragma once
// One write as the WRITE command hands it to the worker thread, the cable
// handling it uses, and the rules that decide whether it may start.
#include <vector>

#include "app/run_mode.h"
#include "image/transfer_record.h"
#include "protocol/write_state.h"
#include "serial/cable_code.h"
#include "serial/comm_port.h"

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

// The line the job's port is opened with.
PortSettings PortSettingsOf(const WriteJob& job);

// The product, cable and baud-rate rule of the WRITE command.
struct WriteDecision {
    int refuseText =
        0;  // str::Lc40BaudWarning or str::Lc20BaudWarning: show it (caption "TAV", warning) and do not write
    bool supplyNotice = false;      // show str::SupplyVoltageNotice (caption "TAV", warning), then write
    CableCode cableCode = NoCable;  // the cable code the write uses
};

// productType: LookupProductType of the image's product code (1 for a product
// of the product table).
WriteDecision DecideWrite(int productType, CableCode cableCode, int baudRate, RunMode runMode);

}  // namespace tav
