#pragma once
// Which programming cable a write goes through, as the line handling and the
// block transfer need to know it (a different numbering from the CableType of
// the port list).
namespace tav {

enum CableCode : int {
    NoCable = 0,     // a plain serial port, or an unidentified one
    CableLc40 = 1,   // LC-40
    CableLc40S = 2,  // LC-40 of the special variant ("LC-40/S")
    CableLc60 = 4,   // LC-60, and any identified cable when the product rule applies
};

// The rules take the code as the write carries it, a plain int: 3 is never
// produced, and counts as an LC-40 where the closing and the transfer ask.

// DTR and RTS stay off while the port is open (LC-40, LC-40/S).
constexpr bool KeepsDtrRtsOff(int cableCode) {
    return cableCode == CableLc40 || cableCode == CableLc40S;
}

// An LC-40 cable (1 to 3): its adapter is closed twice, and the block transfer
// gets tighter write time-outs.
constexpr bool IsLc40Cable(int cableCode) {
    return cableCode >= CableLc40 && cableCode <= 3;
}

// An LC-60: the line needs a pause after its settings.
constexpr bool PausesAfterLineSettings(int cableCode) {
    return cableCode == CableLc60;
}

}  // namespace tav
