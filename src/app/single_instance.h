#pragma once
// One copy of the program per user: the first copy holds an exclusive lock on
// a file in the user's runtime folder; the system releases it when the process
// ends, however it ends.
#include <cstdint>
#include <string>

namespace tav {

class SingleInstance {
  public:
    // Takes the lock on DefaultInstanceLockPath().
    SingleInstance();
    // Takes the lock on the given file (tests, or a second program of its own).
    explicit SingleInstance(const std::string& lockPath);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when another copy holds the lock: this copy ends silently. When the
    // lock cannot be taken for another reason this copy runs as the only one.
    bool IsSecondCopy() const { return m_secondCopy; }

  private:
    void Acquire(const std::string& lockPath);

    std::intptr_t m_handle = -1;
    bool m_secondCopy = false;
};

// The lock file: $XDG_RUNTIME_DIR/tav.lock, else /tmp/tav-<uid>/tav.lock.
std::string DefaultInstanceLockPath();

}  // namespace tav
