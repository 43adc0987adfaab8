#pragma once
// Port discovery: which COM ports exist and which programming cable sits on
// each. The list is rebuilt by every Scan; after a scan the ports that have a
// label come first in ascending port number, and the unidentified ones follow
// with the number 32767, so an index into the shown labels is an index into
// the entries.
#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/run_mode.h"
#include "ports/cable_type.h"
#include "ports/port_sources.h"

namespace tav {

struct PortEntry {
    PortEntry() = default;
    PortEntry(int number_, int cableType_, std::string device_ = std::string())
        : number(number_), cableType(cableType_), device(std::move(device_)) {}

    int number = 0;  // COM port number 1..256; 32767 for an unidentified entry after a scan
    int cableType = Unidentified;
    // The device the scan found behind the port ("/dev/ttyUSB0", "\\.\COM7"):
    // a write through this entry opens this device, not whatever the number
    // names by the time the write starts. Empty when the platform named none.
    std::string device;

    friend bool operator==(const PortEntry&, const PortEntry&) = default;
};

class PortList {
  public:
    static constexpr int kMaxEntries = 64;
    static constexpr int kUnidentifiedNumber = 32767;
    static constexpr int kMinPortNumber = 1;
    static constexpr int kMaxPortNumber = 256;
    static constexpr std::size_t kKeyPathBufferSize = 512;

    static constexpr const char* kSerialCommKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    static constexpr const char* kEnumRootNt = "SYSTEM\\CurrentControlSet\\Enum";
    static constexpr const char* kEnumRoot9x = "Enum";

    // Count 0 and no table until the first scan.
    PortList(RunMode runMode, std::shared_ptr<PortSources> sources);

    // Rebuilds the whole table from the sources and returns the new count
    // (identified and unidentified entries together).
    int Scan();

    // "COM%d" with the cable's tag; empty for an unidentified entry and for an
    // index outside 0..count-1.
    std::string Label(int i) const;

    int Count() const { return m_count; }
    // Entry i of the table; a zero entry for an index outside the table.
    PortEntry Entry(int i) const;
    // The entries in use (count of them).
    std::span<const PortEntry> Entries() const;
    RunMode GetRunMode() const { return m_runMode; }
    PortSources& Sources() const { return *m_sources; }

  private:
    std::vector<std::string> ReadSerialCommNames();
    void WalkEnumTree(const std::string& key);
    void ClassifyPresentDevices();

    int m_count = 0;
    std::vector<PortEntry> m_entries;  // kMaxEntries after the first scan
    int m_accepted = 0;                // entries filled by the scan under way
    RunMode m_runMode;
    std::shared_ptr<PortSources> m_sources;
};

// The tag of a cable type in a label: " (LC-40)", " (LC-40/S)", " (LC-60)",
// "" for a plain serial port. Used by front ends that print the list.
const char* CableTag(int cableType);

// The name of a cable type as code spells it ("Unidentified", "SerialPort", ...).
const char* CableTypeName(int cableType);

}  // namespace tav
