#pragma once
// Builds port sources the way a Windows machine shows them: the serial device
// list, the device tree below "SYSTEM\CurrentControlSet\Enum" with its
// FriendlyName values, and the present devices.
#include <memory>
#include <optional>
#include <string>

#include "ports/memory_port_sources.h"
#include "ports/port_list.h"

namespace tav::test {

class PortsFixture {
  public:
    PortsFixture() : m_sources(std::make_shared<MemoryPortSources>()) {
        m_sources->AddKey(PortList::kEnumRootNt);
    }

    // A value of the serial device list holding `text` (a REG_SZ).
    PortsFixture& Serial(const std::string& text) {
        m_sources->AddString(PortList::kSerialCommKey, "\\Device\\Serial" + std::to_string(m_serialCount++),
                             text);
        return *this;
    }

    // A FriendlyName value in the device tree key Enum\`path`.
    PortsFixture& Tree(const std::string& path, const std::string& friendlyName) {
        m_sources->AddString(EnumPath(path), "FriendlyName", friendlyName);
        return *this;
    }

    // A present device with that friendly name (std::nullopt: none).
    PortsFixture& Device(std::optional<std::string> friendlyName) {
        m_sources->AddDevice(std::move(friendlyName));
        return *this;
    }

    static std::string EnumPath(const std::string& path) {
        return std::string(PortList::kEnumRootNt) + "\\" + path;
    }

    MemoryPortSources& Sources() { return *m_sources; }
    std::shared_ptr<MemoryPortSources> Shared() { return m_sources; }

  private:
    std::shared_ptr<MemoryPortSources> m_sources;
    int m_serialCount = 0;
};

}  // namespace tav::test
