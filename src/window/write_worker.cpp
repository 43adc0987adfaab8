#include "window/write_worker.h"

#include <system_error>

namespace tav {

WriteWorker::~WriteWorker() {
    Join();
}

void WriteWorker::Join() {
    if (m_thread.joinable()) m_thread.join();
}

std::uint64_t WriteWorker::Start(Body body, Ended ended) {
    // The earlier write's thread may still be keeping its record (the
    // database has up to its bound to answer): the new thread joins it before
    // its body runs, so the records keep their order and the window never
    // waits for it.
    auto previous = std::make_shared<std::thread>(std::move(m_thread));
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t token = m_token + 1;
    m_running.store(true);
    try {
        m_thread = std::thread([previous, finished, token, body = std::move(body), ended = std::move(ended)] {
            if (previous->joinable()) previous->join();
            const WriteThreadOutcome outcome = body();
            finished->store(true);
            if (ended) ended(token, outcome);
        });
    } catch (const std::system_error&) {
        m_thread = std::move(*previous);
        m_running.store(false);
        return 0;
    }
    m_finished = finished;
    m_token = token;
    return token;
}

bool WriteWorker::End(std::uint64_t token) {
    if (token == 0 || token != m_token || !m_thread.joinable()) return false;
    m_thread.join();
    m_running.store(false);
    return true;
}

}  // namespace tav
