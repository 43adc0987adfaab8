/*
 * All four methods lock the one mutex, so binding, taking and showing may run on different
 * threads.
 */
#include "cli/station_units.h"

#include <utility>

namespace tav::cli {

void PortUnits::Bind(std::string unit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_next = std::move(unit);
}

bool PortUnits::HasNext() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_next.has_value();
}

std::string PortUnits::Take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // With nothing bound, the current unit becomes empty rather than staying the previous radio's.
    m_current = m_next.value_or(std::string());
    m_next.reset();
    return m_current;
}

std::string PortUnits::Shown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_next.value_or(m_current);
}

}  // namespace tav::cli
