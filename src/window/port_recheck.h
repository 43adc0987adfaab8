#pragma once
// The port a WRITE opens is the one the user chose, as the machine has it at
// that moment. The port list shows what a scan found when it was filled; a
// cable may have been re-plugged since (another device node behind the same
// COM number, kept by its remembered USB identity) or pulled. Each WRITE
// scans again and looks the chosen number up.
#include <string>

#include "ports/port_list.h"

namespace tav {

struct PortRecheck {
    enum class State {
        Same,   // the number names the device it was listed with
        Moved,  // the number names another device now: open that one, refresh the list
        Gone,   // no port has the number now: the write ends with error 01
    };
    State state = State::Gone;
    std::string device;            // what to open (Same, Moved)
    int cableType = Unidentified;  // of the port now (Same, Moved)
};

// Scans `list` again and looks COM port `number` up in it; `listedDevice` is
// the device its item was listed with.
PortRecheck RecheckPort(PortList& list, int number, const std::string& listedDevice);

// What to do when the chosen port has gone, said beside error 01.
std::string PortGoneText(int number);

}  // namespace tav
