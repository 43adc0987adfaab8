#pragma once
// Links that make the simulated radio reachable under a port name: the
// port folder's comN link with its comN.name text (what the Linux port
// source reads), and a plain link at a chosen path (for Wine's dosdevices).
// Both are removed again when the radio goes away.
#include <string>

namespace tav::sim {

// The folder of explicitly defined ports: $TAV_PORTS_DIR, else
// $XDG_CONFIG_HOME/tav/ports, else ~/.config/tav/ports.
std::string PortsFolder();

// The device name a cable's port carries, e.g. "LC-60 USB Programming Cable";
// empty for an unknown cable key.
std::string CableDeviceName(const std::string& cable);

class PortLinks {
  public:
    PortLinks() = default;
    PortLinks(const PortLinks&) = delete;
    PortLinks& operator=(const PortLinks&) = delete;
    ~PortLinks() { RemoveAll(); }

    // Creates comN -> device and comN.name in the ports folder. Refuses (and
    // returns the reason) when comN exists and is not a dangling link: a link
    // to a present device belongs to someone else.
    std::string Register(int number, const std::string& deviceName, const std::string& device);

    // Creates PATH -> device. An existing link is replaced and put back on
    // removal, unless it leads to a live pseudo-terminal (another radio's).
    std::string LinkAt(const std::string& path, const std::string& device);

    // Removes what this object created, if it still is what it created.
    void RemoveAll();

  private:
    std::string m_device;
    std::string m_registeredLink;
    std::string m_nameFile;
    std::string m_extraLink;
    std::string m_extraLinkOldTarget;
};

}  // namespace tav::sim
