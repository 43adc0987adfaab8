/*
 * Maps a port's cable type to a cable code, builds a job's port settings, and applies the WRITE
 * rule, which yields a refusal text, the supply notice, or the cable code to use.
 */
#include "job/write_job.h"

#include "app/string_table.h"
#include "ports/cable_type.h"

namespace tav {

PortSettings PortSettingsOf(const WriteJob& job) {
    return {job.portNumber, job.baudRate, job.cableCode};
}

CableCode CableCodeFor(int cableType) {
    switch (cableType) {
        case LC40:
            return CableLc40;
        case LC40S:
            return CableLc40S;
        case LC60:
            return CableLc60;
        default:
            return NoCable;
    }
}

WriteDecision DecideWrite(int productType, CableCode cableCode, int baudRate, RunMode runMode) {
    WriteDecision decision;
    decision.cableCode = cableCode;
    if (productType == 1) {
        // With type 1, a cable that passes the baud checks (LC60 at any rate included) is written
        // as CableLc60, and no cable stays NoCable.
        if ((cableCode == CableLc40 || cableCode == CableLc40S) && baudRate != 38400)
            decision.refuseText = str::Lc40BaudWarning;
        else if (cableCode == NoCable && baudRate != 38400)
            decision.refuseText = str::Lc20BaudWarning;
        else if (cableCode != NoCable)
            decision.cableCode = CableLc60;
    } else if (runMode == Normal) {
        decision.supplyNotice = true;
    }
    return decision;
}

}  // namespace tav
