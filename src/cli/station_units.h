#pragma once
// The unit (the radio's identity) of a station port's next radio, bound from
// the terminal (--ask-unit, a typed or scanned line) or from the station's
// HTTP service, and that of the radio being written.
#include <mutex>
#include <optional>
#include <string>

namespace tav::cli {

class PortUnits {
  public:
    // The next radio's unit; it replaces one bound before and not yet taken
    // (a unit scanned again corrects the first scan).
    void Bind(std::string unit);
    bool HasNext() const;
    // The write of the next radio starts: its unit becomes the current one
    // (empty when none was bound) and is returned.
    std::string Take();
    // The next radio's unit when one is bound, else the current radio's.
    std::string Shown() const;

  private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_next;
    std::string m_current;
};

}  // namespace tav::cli
