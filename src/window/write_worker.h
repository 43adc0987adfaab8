#pragma once
// The worker thread of the main dialog's writes. Each start gets a token;
// the worker's end is handed to the dialog's thread with that token, so the
// late end of an earlier write is recognised and ignored, and every thread is
// joined exactly once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/run_mode.h"
#include "job/write_thread.h"
#include "protocol/write_host.h"

namespace tav {

class WriteWorker {
  public:
    using Body = std::function<WriteThreadOutcome()>;
    // Called on the worker thread after the body has returned; the front end
    // passes the token and outcome on to its own thread (a posted message,
    // a queued call) and calls End there.
    using Ended = std::function<void(std::uint64_t token, const WriteThreadOutcome& outcome)>;

    WriteWorker() = default;
    WriteWorker(const WriteWorker&) = delete;
    WriteWorker& operator=(const WriteWorker&) = delete;
    ~WriteWorker();  // joins a thread not joined yet

    // Starts a worker running body, without waiting: the new thread joins
    // the thread of an earlier write (still keeping its record, or its end
    // on its way) before the body runs. Returns the new write's token, or 0
    // when no thread could be started (then nothing runs).
    std::uint64_t Start(Body body, Ended ended);

    // The end of the write `token`, on the dialog's thread. True when it is
    // the current write: its thread is joined now. False for anything else
    // (an earlier write's late end, or an end already taken): ignored.
    bool End(std::uint64_t token);

    // A write counts as running from Start until WriteFinished (the worker's
    // last call to its host) or End, whichever comes first: from then on
    // Close ends the program without the quit question.
    bool Running() const { return m_running.load(); }
    void WriteFinished() { m_running.store(false); }

    // The token of the current (or last) write, 0 before the first.
    std::uint64_t Token() const { return m_token; }

    // Joins the current thread if it was not joined yet. Returns at once when
    // there is none. A front end whose worker may still need its thread for
    // a last call must keep serving it while it waits (see Finished).
    void Join();
    // The body of the current write has returned (the thread is about to end).
    bool Finished() const { return m_finished->load(); }

  private:
    std::thread m_thread;
    std::uint64_t m_token = 0;
    std::atomic<bool> m_running{false};
    // Of the current write: each thread sets its own, so that an earlier
    // write ending late never speaks for the current one.
    std::shared_ptr<std::atomic<bool>> m_finished = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace tav
