// The port and baud items and the connected-type text, from scanned lists.
#include <gtest/gtest.h>

#include "ports/port_items.h"
#include "ports_fixture.h"

namespace tav {
namespace {

using test::PortsFixture;

// COM1 plain, COM3 LC-40 special, COM5 LC-60, COM4 unidentified (at the end).
PortList ScannedList(RunMode mode, PortsFixture& f) {
    f.Serial("COM5").Serial("COM4").Serial("COM3").Serial("COM1");
    f.Tree("ACPI\\1", "Communications Port (COM1)")
        .Tree("USB\\3", "Cable (COM3)")
        .Tree("USB\\5", "Cable (COM5)");
    f.Device("LC-40/SPECIAL Cable (COM3)").Device("LC-60 Cable (COM5)");
    PortList list(mode, f.Shared());
    list.Scan();
    return list;
}

std::vector<std::pair<std::string, int>> Pairs(const std::vector<ComboItem>& items) {
    std::vector<std::pair<std::string, int>> pairs;
    for (const ComboItem& item : items) pairs.emplace_back(item.text, item.data);
    return pairs;
}

// The fixture adds serial devices as COM5, COM4, COM3, COM1, yet the expected items run COM1,
// COM3, COM5, so items follow the list's numeric order. COM4 has no tree entry, so it stays
// unidentified and gets no item.
TEST(PortItems, LabelsInListOrderWithPortNumbersAndSelectionRule) {
    PortsFixture f;
    PortList list = ScannedList(Manufacturing, f);
    std::vector<std::pair<std::string, int>> expected{
        {"COM1", 1}, {"COM3 (LC-40/S)", 3}, {"COM5 (LC-60)", 5}};

    // Each case gives the requested port, the expected item index and the port that ends up
    // chosen. A requested port that matches an item is selected there, so 5 gives index 2. COM4,
    // which is present but unidentified, and 9, which was never scanned, both fall back to index 0
    // and port 1.
    struct {
        int comPort;
        int selection;
        int chosen;
    } cases[] = {{5, 2, 5}, {1, 0, 1}, {4, 0, 1}, {9, 0, 1}};  // 4: present but unidentified
    for (const auto& c : cases) {
        PortItems items = BuildPortItems(list, c.comPort);
        EXPECT_EQ(Pairs(items.items), expected);
        // At least one identified entry exists, so no placeholder item is made.
        EXPECT_FALSE(items.notFound);
        EXPECT_EQ(items.selection, c.selection) << c.comPort;
        EXPECT_EQ(items.comPort, c.chosen) << c.comPort;
    }
}

TEST(PortItems, NotFoundKeepsTheChosenPort) {
    // No port at all, and ports that are all unidentified.
    PortsFixture none;
    PortsFixture hidden;
    hidden.Serial("COM2");
    // Neither fixture yields an identified entry. "none" has no serial device, and "hidden" lists
    // COM2 with no tree entry, which leaves it unidentified.
    for (PortsFixture* f : {&none, &hidden}) {
        PortList list(Normal, f->Shared());
        list.Scan();
        PortItems items = BuildPortItems(list, 7);
        // The placeholder item carries data 1, but comPort keeps the requested 7, so the
        // placeholder's data is not taken as the choice.
        EXPECT_EQ(Pairs(items.items), (std::vector<std::pair<std::string, int>>{{"Not Found", 1}}));
        EXPECT_TRUE(items.notFound);
        EXPECT_EQ(items.selection, 0);
        EXPECT_EQ(items.comPort, 7);
        EXPECT_EQ(ConnectedTypeText(list, items.items[0].text, items.selection), "");
    }
}

TEST(PortItems, ConnectedTypeFollowsTheSelectedEntry) {
    PortsFixture f;
    PortList list = ScannedList(Manufacturing, f);
    // A plain serial port reads as LC-20, and so do empty text with selection -1.
    EXPECT_EQ(ConnectedTypeText(list, "COM1", 0), "LC-20");
    EXPECT_EQ(ConnectedTypeText(list, "COM3 (LC-40/S)", 1), "LC-40 Series");
    EXPECT_EQ(ConnectedTypeText(list, "COM5 (LC-60)", 2), "LC-60 Series");
    EXPECT_EQ(ConnectedTypeText(list, "", -1), "LC-20");
    PortsFixture g;
    // In Normal mode the special cable is labelled "(LC-40)" without "/S" and still reads as LC-40
    // Series.
    EXPECT_EQ(ConnectedTypeText(ScannedList(Normal, g), "COM3 (LC-40)", 1), "LC-40 Series");
}

TEST(BaudItems, RatesByModeAndCable) {
    PortsFixture fn;
    PortList normal = ScannedList(Normal, fn);
    PortsFixture fm;
    PortList manufacturing = ScannedList(Manufacturing, fm);
    PortsFixture fe;
    PortList empty(Normal, fe.Shared());
    empty.Scan();

    // Normal mode offers only 38400 unless the selected port has an LC-60 cable. Manufacturing
    // mode, or a list with no ports, offers all three rates. A requested rate that is not offered
    // falls back to 38400: 115200 on a plain port, 9600 in manufacturing.
    struct {
        const PortList* list;
        int portSelection;
        int baudRate;
        std::vector<int> rates;
        int chosen;
    } cases[] = {
        {&normal, 0, 115200, {38400}, 38400},                   // plain port: 38400 only
        {&normal, 1, 230400, {38400}, 38400},                   // LC-40
        {&normal, 2, 230400, {38400, 115200, 230400}, 230400},  // LC-60
        {&normal, -1, 115200, {38400}, 38400},
        {&empty, -1, 115200, {38400, 115200, 230400}, 115200},  // no port known
        {&manufacturing, 0, 115200, {38400, 115200, 230400}, 115200},
        {&manufacturing, 0, 9600, {38400, 115200, 230400}, 38400},
    };
    for (const auto& c : cases) {
        BaudItems items = BuildBaudItems(*c.list, c.portSelection, c.baudRate);
        std::vector<int> rates;
        for (const ComboItem& item : items.items) rates.push_back(item.data);
        EXPECT_EQ(rates, c.rates);
        EXPECT_EQ(items.baudRate, c.chosen);
        // The returned selection must index the item that holds the chosen rate.
        EXPECT_EQ(items.items[static_cast<std::size_t>(items.selection)].data, c.chosen);
    }
    // The rate is right-aligned to six characters before " bps", so 38400 gets one leading space.
    EXPECT_EQ(BuildBaudItems(normal, 2, 0).items[0].text, " 38400 bps");
    EXPECT_EQ(BuildBaudItems(normal, 2, 0).items[2].text, "230400 bps");
}

}  // namespace
}  // namespace tav
