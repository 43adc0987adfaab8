#pragma once
// What radio-sim serves on: the pseudo-terminal, the links that name it as a
// port, and the emulated adapter's sysfs entries. Each step returns why it
// failed, for stderr after "radio-sim: "; empty when it went well.
#include <string>

#include "adapter_posix.h"
#include "options_posix.h"
#include "port_link_posix.h"

namespace tav::sim {

// The pseudo-terminal of the line: the PC opens the slave, we serve the
// master.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string slavePath;
};

// Opens the pseudo-terminal, its master not blocking. We keep the slave open
// ourselves, raw, so the line stays up while the PC closes and reopens its
// port, and nothing we send before the PC has set the line up is echoed back
// by the terminal layer.
std::string OpenLine(Pty& pty);

// Makes the line reachable as --register's port and at --pty-link's path.
std::string RegisterPort(const Options& options, const std::string& slavePath, PortLinks& links);

// Shows the adapter in the --sysfs folder, under the registered cable's name
// if there is one.
std::string ShowAdapter(const Options& options, const std::string& slavePath, AdapterSysfs& sysfs);

// A descriptor that tells when the PC writes the adapter's latency_timer; -1
// when there is none.
int WatchLatencyTimer(const AdapterSysfs& sysfs);

}  // namespace tav::sim
