#pragma once
// What the port and baud-rate drop-down lists and the connected-type text show,
// decided from the port list. A front end draws these items as they stand:
// item i of the port items is entry i of the port list.
#include <string>
#include <vector>

#include "app/run_mode.h"
#include "ports/port_list.h"

namespace tav {

struct ComboItem {
    std::string text;
    int data = 0;        // item data: the port number, or the baud rate
    std::string device;  // a port item: the device it was listed with (what a write opens)
};

struct PortItems {
    std::vector<ComboItem> items;  // never empty
    int selection = 0;             // the item to select
    bool notFound = false;         // the only item is "Not Found" (item data 1)
    int comPort = 1;               // the chosen port after the fill
};

// The port items of a scanned list: every non-empty label in list order with
// its port number; "Not Found" with item data 1 when there is none (then the
// chosen port keeps its value). Otherwise the first item whose port number is
// `comPort` is selected, or item 0, and the chosen port becomes its number.
PortItems BuildPortItems(const PortList& list, int comPort);

// The connected-type text for the port list showing `shownText` with item
// `selection` selected (-1 for none): empty for "Not Found", else "LC-20",
// "LC-40 Series" or "LC-60 Series" by the cable type of entry `selection`.
std::string ConnectedTypeText(const PortList& list, const std::string& shownText, int selection);

// The baud rates a write may use, in the order the list shows them.
inline constexpr int kBaudRateTable[] = {38400, 115200, 230400};

struct BaudItems {
    std::vector<ComboItem> items;  // "%6d bps" with the rate as item data
    int selection = 0;
    int baudRate = 38400;  // the chosen rate after the fill
};

// The baud items: in the normal mode with at least one port entry (shown or
// not) only 38400, unless the selected port item (`portSelection`, -1 for
// none) is on an LC-60 cable; every rate otherwise. The item equal to
// `baudRate` is selected, else item 0, and the chosen rate becomes its rate.
BaudItems BuildBaudItems(const PortList& list, int portSelection, int baudRate);

}  // namespace tav
