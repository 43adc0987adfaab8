/*
 * Runs the station's HTTP server on cpp-httplib. Start binds the address, installs the routes and
 * a bounded worker queue, then starts a listening thread. Requests read the StationBoard: its
 * rows, its write log, its metrics and its change stream. The one POST binds a unit through
 * ServiceHooks and then shows that unit on the board. The destructor closes the board first so
 * event streams end, waits until the server is running, releases a listener that is blocked on a
 * full queue, then stops the server and joins the thread.
 */
#include "cli/service/http_service.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/json_out.h"

namespace tav::cli {

namespace {

using namespace std::chrono_literals;

// The connections the server accepted, served by a fixed number of workers.
// When kServiceQueuedClients wait already, the listening thread waits too, so
// further clients stay in the system's backlog instead of in memory.
class BoundedQueue final : public httplib::TaskQueue {
  public:
    // Every worker starts at construction and runs Work until shutdown.
    BoundedQueue(int workers, std::size_t waiting) : m_waiting(waiting) {
        for (int i = 0; i < workers; ++i) m_workers.emplace_back([this] { Work(); });
    }
    ~BoundedQueue() override { shutdown(); }

    // Called on the listening thread for each accepted connection. With 8 workers busy and 32 jobs
    // queued, the next call blocks, and the server accepts nothing more until a worker takes a
    // job.
    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_room.wait(lock, [&] { return m_jobs.size() < m_waiting || m_released; });
        if (m_released) {
            // The server is stopping: the connection is closed at once.
            lock.unlock();
            // The job runs on the listening thread itself, not on a worker.
            fn();
            return;
        }
        m_jobs.push_back(std::move(fn));
        m_ready.notify_one();
    }

    // m_shutdown makes repeated calls return at once. Setting m_released as well wakes an enqueue
    // that is waiting for room.
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_shutdown) return;
            m_shutdown = true;
            m_released = true;
        }
        m_ready.notify_all();
        m_room.notify_all();
        // Joining waits for every running job, including event streams, which end once the board
        // is closed.
        for (std::thread& t : m_workers) t.join();
    }

    // Lets a listening thread that waits for room go on: the server stops.
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_room.notify_all();
    }

  private:
    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // A worker returns only when the deque is empty, so jobs already queued still run
                // after shutdown.
                m_ready.wait(lock, [&] { return !m_jobs.empty() || m_shutdown; });
                if (m_jobs.empty()) return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                // Popping a job frees one slot, so one waiting enqueue may go on.
                m_room.notify_one();
            }
            // The job runs outside the lock, so other workers and enqueue are not held up by it.
            job();
        }
    }

    const std::size_t m_waiting;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_room;
    std::deque<std::function<void()>> m_jobs;
    std::vector<std::thread> m_workers;
    bool m_shutdown = false;
    bool m_released = false;
};

// Equal texts, in a time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b) {
    // Different lengths make diff non-zero at once. Comparing `a` with itself then keeps the loop
    // at a's length without reading past b. Example: "abc" and "ab" give diff 1, so the result is
    // false.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::string& other = a.size() == b.size() ? b : a;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ other[i]);
    return diff == 0;
}

void Json(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body + "\n", "application/json; charset=utf-8");
}

void Problem(httplib::Response& res, int status, const std::string& why) {
    Json(res, status, JsonObject().Add("error", why).str());
}

std::string JsonArray(const std::vector<std::string>& items) {
    std::string out = "[";
    // Each item goes on its own line, separated by ",\n"; an empty list gives "[]".
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ",\n" : "\n") + items[i];
    return out + (items.empty() ? "]" : "\n]");
}

}  // namespace

struct StationService::Impl {
    StationBoard& board;
    ServiceHooks hooks;
    std::string token;
    httplib::Server server;
    // The raw pointer lets the destructor reach the queue to call Release.
    std::atomic<BoundedQueue*> queue{nullptr};  // owned by the server
    // The number of open event streams, held against kServiceEventStreams.
    std::atomic<int> streams{0};
    std::thread listener;
    // Set when listen_after_bind returns, so the destructor does not wait forever for a server
    // that never ran.
    std::atomic<bool> listenEnded{false};
    int port = 0;

    Impl(StationBoard& b, ServiceHooks h, std::string t)
        : board(b), hooks(std::move(h)), token(std::move(t)) {}

    bool Authorised(const httplib::Request& req) const {
        // An empty token turns the check off for every POST.
        if (token.empty()) return true;
        const std::string given = req.get_header_value("Authorization");
        const std::string prefix = "Bearer ";
        // The header must be "Bearer " followed by at least one character, and the rest must match
        // the token through SameSecret.
        return given.size() > prefix.size() && given.compare(0, prefix.size(), prefix) == 0 &&
               SameSecret(given.substr(prefix.size()), token);
    }

    void Routes() {
        // The policy header allows only inline style and script, plus connections back to this
        // server, which the page's EventSource needs.
        server.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Content-Security-Policy",
                           "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; "
                           "connect-src 'self'");
            res.set_content(KioskPage(), "text/html; charset=utf-8");
        });
        server.Get("/api/v1/ports", [this](const httplib::Request&, httplib::Response& res) {
            std::vector<std::string> rows;
            for (const PortRow& row : board.Rows()) rows.push_back(PortRowJson(row));
            Json(res, 200, JsonArray(rows));
        });
        // Without `since`, every kept write is returned. A `since` that does not parse gets a 400.
        server.Get("/api/v1/writes", [this](const httplib::Request& req, httplib::Response& res) {
            std::optional<StationBoard::Time> since;
            if (req.has_param("since")) {
                since = ParseIsoTime(req.get_param_value("since"));
                if (!since)
                    return Problem(
                        res, 400,
                        "since: an ISO 8601 date or time, e.g. 2026-12-16 or 2026-12-16T15:40:07+01:00");
            }
            Json(res, 200, JsonArray(board.Writes(since)));
        });
        server.Post(R"(/api/v1/ports/([^/]+)/unit)", [this](const httplib::Request& req,
                                                            httplib::Response& res) {
            if (!Authorised(req)) {
                res.set_header("WWW-Authenticate", "Bearer");
                return Problem(res, 401,
                               "this request needs the header Authorization: Bearer <the station's token>");
            }
            // The path segment captured by the route's pattern.
            const std::string name = req.matches[1];
            if (!board.Serves(name)) return Problem(res, 404, "this station does not serve that port");
            const std::optional<std::string> unit = ParseUnitBody(req.body);
            if (!unit)
                return Problem(res, 400,
                               "the body must be {\"unit\": \"...\"}: one string of at most " +
                                   std::to_string(kMaxUnitLength) +
                                   " bytes of UTF-8 without control characters");
            // The hook may still refuse the port, so the board is shown the unit only after the
            // hook accepts it.
            if (!hooks.bindUnit(name, *unit))
                return Problem(res, 404, "this station does not serve that port");
            board.ShowUnit(name, *unit);
            // The reply is the port's row as the board now holds it.
            for (const PortRow& row : board.Rows())
                if (row.port == name) return Json(res, 200, PortRowJson(row));
        });
        server.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
            // The outboxRecords hook is optional; without it the gauge reads 0.
            res.set_content(board.Metrics(hooks.outboxRecords ? hooks.outboxRecords() : 0),
                            "text/plain; version=0.0.4; charset=utf-8");
        });
        server.Get("/api/v1/events",
                   [this](const httplib::Request&, httplib::Response& res) { Events(res); });
        server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            // This runs for error statuses. A body that a route already set, for example through
            // Problem, is kept.
            if (!res.body.empty()) return;
            Problem(res, res.status,
                    res.status == 404
                        ? "no such page: see /api/v1/ports, /api/v1/events, /api/v1/writes, /metrics"
                    : res.status == 413 ? "the request is too large"
                                        : "the request cannot be served");
        });
    }

    // Server-Sent Events: every row at first, then each row that changed, at
    // most four times a second; a comment line now and then keeps the stream
    // (and finds a reader that is gone).
    void Events(httplib::Response& res) {
        // The count goes up before the check, so two streams opening together cannot both slip
        // under the limit. A refused stream undoes its own count.
        if (++streams > kServiceEventStreams) {
            --streams;
            return Problem(res, 503, "too many event streams are open; try again later");
        }
        res.set_header("Cache-Control", "no-store");
        // Held in shared pointers so the state outlives this function and carries over from one
        // call of the provider to the next.
        auto version = std::make_shared<std::uint64_t>(0);
        auto quiet = std::make_shared<int>(0);
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, version, quiet](std::size_t offset, httplib::DataSink& sink) {
                // Once the board closes, the stream ends so its worker becomes free for shutdown.
                if (board.closed()) {
                    sink.done();
                    return true;
                }
                // Offset 0 is the first chunk; the retry line asks the browser to reconnect after
                // 2000 ms. The first call starts at version 0, and every entry's version is at
                // least 1, so it yields every row.
                std::string text = offset == 0 ? "retry: 2000\n\n" : "";
                // Waits up to 1 s for a change.
                for (const PortRow& row : board.ChangesAfter(*version, 1s))
                    text += "data: " + PortRowJson(row) + "\n\n";
                // Fifteen empty waits of about a second each give a comment line roughly every 15
                // s. Writing it fails once the reader is gone.
                if (text.empty() && ++*quiet >= 15) text = ":\n\n";
                // Returning true with nothing written makes httplib call the provider again.
                if (text.empty()) return true;
                *quiet = 0;
                // Returning false ends the stream.
                if (!sink.write(text.data(), text.size())) return false;
                // The stream sleeps 250 ms in 50 ms steps, which caps updates at four per second
                // while still ending quickly after Close.
                for (int i = 0; i < 5 && !board.closed(); ++i) std::this_thread::sleep_for(50ms);
                return true;
            },
            [this](bool) { --streams; });
    }
};

StationService::StationService(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

std::unique_ptr<StationService> StationService::Start(const ListenAddress& address, std::string token,
                                                      StationBoard& board, ServiceHooks hooks,
                                                      std::string& error) {
    auto impl = std::make_unique<Impl>(board, std::move(hooks), std::move(token));
    Impl& s = *impl;
    // The server calls this to make its task queue. The pointer is stored so the destructor can
    // Release the queue.
    s.server.new_task_queue = [&s] {
        auto* queue = new BoundedQueue(kServiceWorkers, kServiceQueuedClients);
        s.queue = queue;
        return queue;
    };
    // cpp-httplib answers a larger body with 413, which the error handler puts into words.
    s.server.set_payload_max_length(kServiceMaxBody);
    s.server.set_read_timeout(kServiceTimeoutSeconds, 0);
    s.server.set_write_timeout(kServiceTimeoutSeconds, 0);
    s.server.set_keep_alive_timeout(kServiceTimeoutSeconds);
    s.server.set_keep_alive_max_count(100);
    s.server.set_tcp_nodelay(true);
    s.Routes();
    // With port 0 the system picks the port. bind_to_any_port returns that port, or a negative
    // number on failure.
    if (address.port == 0) {
        s.port = s.server.bind_to_any_port(address.host);
    } else if (s.server.bind_to_port(address.host, address.port)) {
        s.port = address.port;
    }
    // Both failures land here: a failed bind_to_port leaves the port at 0, and a failed
    // bind_to_any_port leaves it negative.
    if (s.port <= 0) {
        error = "--listen: cannot listen on " + address.host + ":" + std::to_string(address.port) +
                " (the port is taken, or the address is not this computer's).";
        return nullptr;
    }
    // listen_after_bind blocks until the server stops.
    s.listener = std::thread([&s] {
        s.server.listen_after_bind();
        s.listenEnded = true;
    });
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<StationService>(new StationService(std::move(impl)));
}

StationService::~StationService() {
    // Closing the board first ends the event streams and wakes ChangesAfter, so workers can finish
    // their jobs.
    m_impl->board.Close();
    // A stop before the server runs would be lost: wait for it to run.
    while (!m_impl->server.is_running() && !m_impl->listenEnded) std::this_thread::sleep_for(1ms);
    // The listening thread may wait for room in the queue: let it go first.
    if (BoundedQueue* queue = m_impl->queue.load()) queue->Release();
    // The listener thread is joined only after the server is told to stop, since listen_after_bind
    // blocks until then.
    m_impl->server.stop();
    if (m_impl->listener.joinable()) m_impl->listener.join();
}

int StationService::port() const {
    return m_impl->port;
}

}  // namespace tav::cli
