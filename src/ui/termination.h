#pragma once
// SIGTERM and SIGHUP while the window runs: instead of killing the process,
// each one calls the given function on the window's thread (which ends a
// running write as a confirmed quit would and then the window). The
// previous handling is restored when the watch ends.
#include <QObject>
#include <functional>
#include <memory>

namespace tav {

class TerminationWatch : public QObject {
    Q_OBJECT
  public:
    explicit TerminationWatch(std::function<void()> onTerminate);
    ~TerminationWatch() override;

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace tav
