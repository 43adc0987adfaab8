/*
 * Moves records from the outbox into the database, on one background thread per sender. SyncOutbox
 * is one pass: it reads the outbox, adds due CSV rows, inserts each pending record in order, marks
 * it sent or sets it aside as rejected, and compacts the file. RecordsSender wakes its detached
 * thread through pass counters in a shared block. Sync and SendDirect raise the requested count
 * and wait up to a bound for completed to reach it; Kick only asks for a pass. The thread
 * publishes each pass's result in last.
 */
#include "records/records_sender.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/path_join.h"
#include "build_version.h"
#include "records/log_rows_due.h"
#include "settings/settings.h"

namespace tav {

SyncResult SyncOutbox(Outbox& outbox, RecordsStore& store, std::chrono::system_clock::time_point now) {
    SyncResult result;
    OutboxState state;
    if (RecordsError error = outbox.Read(state)) {
        result.error = {error.fault, "the outbox cannot be read: " + error.text};
        return result;
    }
    // The due rows are handed to AddLogRowsDue with now less kLogRowGrace as the time. Its error
    // is kept apart in logError and does not stop the pass.
    result.logError = AddLogRowsDue(outbox, state.logRowsDue, now - kLogRowGrace);
    // Counts both the damaged lines still in the outbox and those already moved to the .damaged
    // file.
    result.damaged = int(state.damaged.size()) + outbox.DamagedCount();
    result.waiting = int(state.pending.size());
    // The store is opened only when a record waits, so a pass over an empty outbox needs no
    // connection.
    if (!state.pending.empty()) {
        if (RecordsError error = store.Open()) {
            result.error = std::move(error);
            return result;
        }
    }
    for (const WriteRecord& record : state.pending) {
        if (RecordsError error = store.Insert(record)) {
            // Any fault other than RecordRefused ends the pass. The records left stay in the
            // outbox and are still counted in waiting.
            if (error.fault != RecordsFault::RecordRefused) {
                result.error = std::move(error);
                return result;
            }
            // Refused for its own values: it would hold up every record after it.
            if (RecordsError kept = outbox.Reject(record, error.text)) {
                result.error = {kept.fault, error.text + "; it cannot be set aside: " + kept.text};
                return result;
            }
            result.rejected.push_back({record, error.text});
            --result.waiting;
            continue;
        }
        // Stored, whatever happens to the marker: a crash or a full disk
        // before it only sends it again, and the second insert counts as stored.
        ++result.sent;
        --result.waiting;
        result.stored.push_back(record.id);
        if (RecordsError error = outbox.MarkSent(record.id)) {
            result.error = {error.fault,
                            "the outbox cannot be updated (the record is stored; it is sent again, once, "
                            "later): " +
                                error.text};
            return result;
        }
    }
    // Reached only when every pending record was handled. Compact itself leaves the file alone if
    // records appended meanwhile are pending.
    if (RecordsError error = outbox.Compact())
        result.error = {error.fault, "the outbox cannot be emptied: " + error.text};
    // Another process may have added records in the meantime: they wait for its pass or the next one.
    return result;
}

// requested and completed are pass numbers, guarded by mutex. A caller's pass is done once
// completed reaches the number its request produced.
struct RecordsSender::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned long long requested = 0;
    unsigned long long completed = 0;
    std::vector<WriteRecord> direct;  // records to try straight into the database
    bool running = false;
    bool stop = false;
    SyncResult last;
};

RecordsSender::RecordsSender(Outbox outbox, StoreFactory makeStore)
    : m_outbox(std::move(outbox)), m_shared(std::make_shared<Shared>()) {
    // The thread holds what it uses: it may outlive the sender when a
    // driver keeps it waiting.
    std::thread([shared = m_shared, outbox = m_outbox, makeStore = std::move(makeStore)]() mutable {
        std::unique_ptr<RecordsStore> store;
        std::unique_lock<std::mutex> lock(shared->mutex);
        for (;;) {
            shared->changed.wait(lock, [&] { return shared->stop || shared->requested > shared->completed; });
            // When stop is set while a pass is still asked for, that pass runs before the thread
            // ends (the return below).
            if (shared->requested <= shared->completed) return;  // stopped with nothing asked
            // One pass answers every request made so far, so callers waiting together are released
            // by the same result.
            const unsigned long long pass = shared->requested;
            shared->running = true;
            // Taken under the lock; the clear leaves direct empty for the next callers.
            std::vector<WriteRecord> direct = std::move(shared->direct);
            shared->direct.clear();
            lock.unlock();
            // The store is made lazily and outside the lock, so a slow driver never holds the
            // mutex.
            if (!store) store = makeStore();
            SyncResult result = SyncOutbox(outbox, *store);
            // Direct records go in after the outbox pass and are not written to the outbox. Only
            // the first error among them is kept, and only if the pass had none.
            for (const WriteRecord& record : direct) {
                if (RecordsError error = store->Insert(record); !error)
                    result.stored.push_back(record.id);
                else if (!result.error)
                    result.error = std::move(error);
            }
            // A refused call may leave a broken connection: the next pass makes a new one.
            if (result.error) store.reset();
            lock.lock();
            shared->running = false;
            shared->completed = pass;
            shared->last = std::move(result);
            shared->changed.notify_all();
            if (shared->stop) return;
        }
    }).detach();
}

// Nothing is joined: the thread notices stop after its current pass and ends by itself.
RecordsSender::~RecordsSender() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->stop = true;
    m_shared->changed.notify_all();
}

RecordsError RecordsSender::Keep(const WriteRecord& record, const std::string& logPath) {
    return m_outbox.Append(record, logPath);
}

SyncResult RecordsSender::SendDirect(const WriteRecord& record, std::chrono::milliseconds bound) {
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->direct.push_back(record);
    }
    return Sync(bound);
}

SyncResult RecordsSender::Sync(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    const unsigned long long pass = ++m_shared->requested;
    m_shared->changed.notify_all();
    // On time-out the pass still runs, and its result lands in last for a later caller. Example: a
    // bound of 2500 ms is shown as 2.5 s.
    if (!m_shared->changed.wait_for(lock, bound, [&] { return m_shared->completed >= pass; })) {
        SyncResult result;
        result.answered = false;
        char text[80];
        std::snprintf(text, sizeof text, "the database did not answer within %.1f s",
                      double(bound.count()) / 1000);
        result.error = {RecordsFault::NoAnswer, text};
        return result;
    }
    // A copy of the newest result, which may come from a later pass than this call's if one
    // finished first.
    return m_shared->last;
}

void RecordsSender::Kick() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    // A pass is added only when none is outstanding, and nothing waits for it.
    if (m_shared->requested == m_shared->completed) ++m_shared->requested;
    m_shared->changed.notify_all();
}

bool RecordsSender::busy() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->running || m_shared->requested > m_shared->completed;
}

WriteRecord MakeWriteRecord(const WriteLogRow& row, const std::string& station) {
    WriteRecord record;
    record.id = NewRecordId();
    record.row = row;
    // An empty station name falls back to the row's host.
    record.station = station.empty() ? row.host : station;
    record.tavVersion = TAV_VERSION_TEXT;
    return record;
}

namespace {

// A store whose connection cannot be used at all: every call says why.
class UnusableStore final : public RecordsStore {
  public:
    explicit UnusableStore(RecordsError error) : m_error(std::move(error)) {}
    RecordsError Open() override { return m_error; }
    RecordsError Insert(const WriteRecord&) override { return m_error; }
    RecordsError Select(const RecordFilter&, std::vector<WriteRecord>&) override { return m_error; }

  private:
    RecordsError m_error;
};

}  // namespace

StoreFactory OdbcStoreFactory(const RecordsConnection& connection, const char* password) {
    // A null password becomes an empty one.
    const std::string secret = password != nullptr ? password : "";
    // A connection that cannot be used yields a store that returns the same error on every call,
    // so each pass reports why.
    if (connection.error) {
        const RecordsError error = connection.error;
        return [error] { return std::unique_ptr<RecordsStore>(std::make_unique<UnusableStore>(error)); };
    }
    const std::string text = connection.text;
    return [text, secret] { return MakeOdbcStore(text, secret, kLoginTimeoutSeconds); };
}

std::shared_ptr<RecordsSender> RecordsFromSettings(const Profile& settings, const std::string& settingsDir,
                                                   const std::string& programDir) {
    const std::string value = settings.ReadString(kSectionInitialize, kKeyRecords, "");
    // An empty records setting means no sender, and the caller gets nullptr.
    if (value.empty()) return nullptr;
    const std::string folder = settingsDir.empty() ? SettingsDir(programDir) : settingsDir;
    WarnOfExposedPassword(value, JoinPath(folder, kSettingsFileName));
    // The password comes only from the environment variable named by kRecordsPasswordVariable.
    const char* password = std::getenv(kRecordsPasswordVariable);
    auto sender = std::make_shared<RecordsSender>(
        Outbox(OutboxPath(folder)),
        OdbcStoreFactory(ResolveRecordsConnection(value, false, password), password));
    sender->SetStation(settings.ReadString(kSectionInitialize, kKeyStation, ""));
    return sender;
}

std::string RecordNotice(const SyncResult& result, const Outbox& outbox) {
    // result.error.text is shown in parentheses, so this notice is meant for a failed sync.
    return "The write's record waits in the outbox " + outbox.path() + " (" + result.error.text +
           "); it is sent with the next write, or by tav-cli records sync.";
}

}  // namespace tav
