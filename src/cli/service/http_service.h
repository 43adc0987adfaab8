#pragma once
// The station's HTTP service: the kiosk page, the JSON API, the event stream
// and the metrics, on threads of its own. It reads the board and binds units
// through the callback; it never waits on a port's write, nor a write on it.
#include <functional>
#include <memory>
#include <string>

#include "cli/service/service_options.h"
#include "cli/service/station_board.h"

namespace tav::cli {

struct ServiceHooks {
    // Binds the unit of the port's next radio; false for a port not served.
    std::function<bool(const std::string& port, const std::string& unit)> bindUnit;
    // Records waiting in the outbox.
    std::function<int()> outboxRecords;
};

// Bounds of what one client can take.
inline constexpr int kServiceWorkers = 8;             // requests served at once
inline constexpr int kServiceQueuedClients = 32;      // connections waiting for a worker
inline constexpr int kServiceEventStreams = 4;        // open event streams (each holds a worker)
inline constexpr std::size_t kServiceMaxBody = 4096;  // bytes of a request body
inline constexpr int kServiceTimeoutSeconds = 5;      // a read or write that makes no progress

class StationService {
  public:
    // Listens on the address; none, and why not in error, when it cannot.
    static std::unique_ptr<StationService> Start(const ListenAddress& address, std::string token,
                                                 StationBoard& board, ServiceHooks hooks, std::string& error);
    // Ends every stream and request and the listening thread.
    ~StationService();
    StationService(const StationService&) = delete;
    StationService& operator=(const StationService&) = delete;

    int port() const;  // the port listened on (chosen by the system for port 0)

    struct Impl;

  private:
    explicit StationService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The page at "/": one row per port, live from the event stream.
const std::string& KioskPage();

}  // namespace tav::cli
