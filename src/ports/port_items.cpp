/*
 * Turns a scanned PortList into the items for the port and baud-rate lists and into the
 * connected-type text, choosing a selection for each list and writing back the chosen port or
 * rate.
 */
#include "ports/port_items.h"

#include <cstdio>

#include "app/string_table.h"

namespace tav {

PortItems BuildPortItems(const PortList& list, int comPort) {
    PortItems result;
    result.comPort = comPort;
    for (int i = 0; i < list.Count(); ++i) {
        std::string label = list.Label(i);
        // Entries whose label is empty (Unidentified, or outside the known cable types) are left
        // out of the items.
        if (!label.empty())
            result.items.push_back(ComboItem{label, list.Entry(i).number, list.Entry(i).device});
    }
    if (result.items.empty()) {
        // The comPort set above is left as it was passed in.
        result.items.push_back(ComboItem{LoadString(str::NotFound), 1, std::string()});
        result.notFound = true;
        result.selection = 0;
        return result;
    }
    result.selection = 0;
    for (std::size_t i = 0; i < result.items.size(); ++i) {
        // With comPort 5 and items COM3, COM5, item 1 is selected; with comPort 9, item 0 is
        // selected and the chosen port becomes 3.
        if (result.items[i].data == comPort) {
            result.selection = static_cast<int>(i);
            break;
        }
    }
    result.comPort = result.items[static_cast<std::size_t>(result.selection)].data;
    return result;
}

std::string ConnectedTypeText(const PortList& list, const std::string& shownText, int selection) {
    // The shown text is compared with the loaded string, so this depends on the same string table
    // as BuildPortItems.
    if (shownText == LoadString(str::NotFound)) return std::string();
    if (selection < 0) return LoadString(str::Lc20);
    switch (list.Entry(selection).cableType) {
        case LC40:
        case LC40S:
            return LoadString(str::Lc40Series);
        case LC60:
            return LoadString(str::Lc60Series);
        default:
            return LoadString(str::Lc20);
    }
}

BaudItems BuildBaudItems(const PortList& list, int portSelection, int baudRate) {
    BaudItems result;
    int n = 3;
    // Normal mode with any entry, shown or not, limits the list to 38400, and an LC-60 selection
    // restores all three rates.
    if (list.Count() >= 1 && list.GetRunMode() == Normal) n = 1;
    if (portSelection >= 0 && list.Entry(portSelection).cableType == LC60) n = 3;

    int remembered = -1;
    for (int i = 0; i < n; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%6d bps", kBaudRateTable[i]);
        result.items.push_back(ComboItem{text, kBaudRateTable[i], std::string()});
        // When the remembered rate is not offered, for example 115200 with only one item, item 0
        // is selected and the chosen rate becomes 38400.
        if (kBaudRateTable[i] == baudRate && remembered < 0) remembered = i;
    }
    result.selection = remembered < 0 ? 0 : remembered;
    result.baudRate = result.items[static_cast<std::size_t>(result.selection)].data;
    return result;
}

}  // namespace tav
