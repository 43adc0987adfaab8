#include "records/records_sender.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/path_join.h"
#include "build_version.h"
#include "settings/settings.h"

namespace tav {

SyncResult SyncOutbox(Outbox& outbox, RecordsStore& store) {
    SyncResult result;
    OutboxState state;
    if (std::string error = outbox.Read(state); !error.empty()) {
        result.error = "the outbox cannot be read: " + error;
        return result;
    }
    result.damaged = int(state.damaged.size()) + outbox.DamagedCount();
    result.waiting = int(state.pending.size());
    if (!state.pending.empty()) {
        if (std::string error = store.Open(); !error.empty()) {
            result.error = error;
            return result;
        }
    }
    for (const WriteRecord& record : state.pending) {
        if (std::string error = store.Insert(record); !error.empty()) {
            result.error = error;
            return result;
        }
        // Stored: a crash before the marker only sends it again, and the
        // second insert counts as stored.
        if (std::string error = outbox.MarkSent(record.id); !error.empty()) {
            result.error = "the outbox cannot be updated: " + error;
            return result;
        }
        ++result.sent;
        --result.waiting;
    }
    if (std::string error = outbox.Compact(); !error.empty())
        result.error = "the outbox cannot be emptied: " + error;
    // Another process may have added records in the meantime: they wait for its pass or the next one.
    return result;
}

struct RecordsSender::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned long long requested = 0;
    unsigned long long completed = 0;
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
            if (shared->requested <= shared->completed) return;  // stopped with nothing asked
            const unsigned long long pass = shared->requested;
            shared->running = true;
            lock.unlock();
            if (!store) store = makeStore();
            SyncResult result = SyncOutbox(outbox, *store);
            // A refused call may leave a broken connection: the next pass makes a new one.
            if (!result.error.empty()) store.reset();
            lock.lock();
            shared->running = false;
            shared->completed = pass;
            shared->last = std::move(result);
            shared->changed.notify_all();
            if (shared->stop) return;
        }
    }).detach();
}

RecordsSender::~RecordsSender() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->stop = true;
    m_shared->changed.notify_all();
}

std::string RecordsSender::Keep(const WriteRecord& record) {
    return m_outbox.Append(record);
}

SyncResult RecordsSender::Sync(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    const unsigned long long pass = ++m_shared->requested;
    m_shared->changed.notify_all();
    if (!m_shared->changed.wait_for(lock, bound, [&] { return m_shared->completed >= pass; })) {
        SyncResult result;
        result.answered = false;
        char text[80];
        std::snprintf(text, sizeof text, "the database did not answer within %.1f s",
                      double(bound.count()) / 1000);
        result.error = text;
        return result;
    }
    return m_shared->last;
}

void RecordsSender::Kick() {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (m_shared->requested == m_shared->completed) ++m_shared->requested;
    m_shared->changed.notify_all();
}

bool RecordsSender::busy() const {
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->running || m_shared->requested > m_shared->completed;
}

WriteRecord MakeWriteRecord(const WriteLogRow& row) {
    WriteRecord record;
    record.id = NewRecordId();
    record.row = row;
    record.station = row.host;
    record.tavVersion = TAV_VERSION_TEXT;
    return record;
}

namespace {

// A store whose connection cannot be used at all: every call says why.
class UnusableStore final : public RecordsStore {
  public:
    explicit UnusableStore(std::string error) : m_error(std::move(error)) {}
    std::string Open() override { return m_error; }
    std::string Insert(const WriteRecord&) override { return m_error; }
    std::string Select(const RecordFilter&, std::vector<WriteRecord>&) override { return m_error; }

  private:
    std::string m_error;
};

}  // namespace

StoreFactory OdbcStoreFactory(const RecordsConnection& connection, const char* password) {
    const std::string secret = password != nullptr ? password : "";
    if (!connection.error.empty()) {
        const std::string error = connection.error;
        return [error] { return std::unique_ptr<RecordsStore>(std::make_unique<UnusableStore>(error)); };
    }
    const std::string text = connection.text;
    return [text, secret] { return MakeOdbcStore(text, secret, kLoginTimeoutSeconds); };
}

std::string KeepAndSend(RecordsSender& sender, const WriteLogRow& row) {
    const std::string kept = sender.Keep(MakeWriteRecord(row));
    if (!kept.empty()) return RecordNotice({}, kept, sender.outbox());
    return RecordNotice(sender.Sync(kRecordWaitBound), {}, sender.outbox());
}

std::shared_ptr<RecordsSender> RecordsFromSettings(const Profile& settings, const std::string& settingsDir,
                                                   const std::string& programDir) {
    const std::string value = settings.ReadString(kSectionInitialize, kKeyRecords, "");
    if (value.empty()) return nullptr;
    const std::string folder = settingsDir.empty() ? SettingsDir(programDir) : settingsDir;
    WarnOfExposedPassword(value, JoinPath(folder, kSettingsFileName));
    const char* password = std::getenv(kRecordsPasswordVariable);
    return std::make_shared<RecordsSender>(
        Outbox(OutboxPath(folder)),
        OdbcStoreFactory(ResolveRecordsConnection(value, false, password), password));
}

std::string RecordNotice(const SyncResult& result, const std::string& recordError, const Outbox& outbox) {
    if (!recordError.empty())
        return "The write's record could not be kept in the outbox: " + recordError +
               ". Free the disk or fix the folder's permissions; the CSV write log still has the write.";
    if (result.answered && result.error.empty()) return {};
    return "The write's record waits in the outbox " + outbox.path() + " (" + result.error +
           "); it is sent with the next write, or by tav-cli records sync.";
}

}  // namespace tav
