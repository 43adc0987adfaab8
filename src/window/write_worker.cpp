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
    Join();
    const std::uint64_t token = m_token + 1;
    m_running.store(true);
    m_finished.store(false);
    try {
        m_thread = std::thread([this, token, body = std::move(body), ended = std::move(ended)] {
            const WriteThreadOutcome outcome = body();
            m_finished.store(true);
            if (ended) ended(token, outcome);
        });
    } catch (const std::system_error&) {
        m_running.store(false);
        m_finished.store(true);
        return 0;
    }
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
