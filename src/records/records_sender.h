#pragma once
// Sends the outbox to the database on a thread of its own, so that a write
// waits for the network at most a short bound. One sender per process; the
// writes of a station share it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "records/connection.h"
#include "records/outbox.h"
#include "records/records_store.h"
#include "settings/profile.h"

namespace tav {

// The bound a write waits for its record to reach the database.
inline constexpr std::chrono::milliseconds kRecordWaitBound{2000};

struct SyncResult {
    bool answered = true;                  // false: the pass had not ended when the caller stopped waiting
    int sent = 0;                          // records the database confirmed in this pass
    int waiting = 0;                       // records still in the outbox after it
    int damaged = 0;                       // outbox lines that are no whole record
    RecordsError error;                    // why the pass stopped early; none when everything was sent
    std::vector<std::string> stored;       // the ids the database confirmed in this pass
    std::vector<RejectedRecord> rejected;  // refused for their values in this pass, moved aside
    RecordsError logError;                 // why a CSV row that was due could not be added
};

// A write's CSV row whose record is in the outbox is added by the pass only
// once the write ended this long ago: until then its own process may still
// be adding it.
inline constexpr std::chrono::seconds kLogRowGrace{60};

// One pass over the outbox: the CSV rows a killed process left out are added
// to their logs; then every waiting record, oldest first, goes to the store
// and is marked sent once the store confirmed it. A record refused for its own
// values is moved aside and the pass goes on; any other refusal ends the pass
// (the order is kept). When nothing waits any more the outbox is emptied. The
// store is opened only when something waits.
SyncResult SyncOutbox(Outbox& outbox, RecordsStore& store,
                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

using StoreFactory = std::function<std::unique_ptr<RecordsStore>()>;

class RecordsSender {
  public:
    RecordsSender(Outbox outbox, StoreFactory makeStore);
    // Lets the thread end; one held up in a driver is left to end on its own.
    ~RecordsSender();
    RecordsSender(const RecordsSender&) = delete;
    RecordsSender& operator=(const RecordsSender&) = delete;

    const Outbox& outbox() const { return m_outbox; }

    // Puts the record into the outbox, flushed to disk; logPath names the
    // write log its CSV row goes to next (empty: none). No error on
    // success, else why not.
    RecordsError Keep(const WriteRecord& record, const std::string& logPath = {});

    // Starts a pass and waits for its end at most `bound` (past it: not
    // answered, NoAnswer).
    SyncResult Sync(std::chrono::milliseconds bound);

    // A pass that first tries the record straight into the database (one
    // the outbox could not take); its id is among the result's stored ones
    // when the database took it.
    SyncResult SendDirect(const WriteRecord& record, std::chrono::milliseconds bound);

    // The station its records name (--station, STATION=); the host name when empty.
    void SetStation(std::string station) { m_station = std::move(station); }
    const std::string& station() const { return m_station; }

    // Starts a pass without waiting for it.
    void Kick();

    // Whether a pass is running now (a driver that does not answer).
    bool busy() const;

  private:
    struct Shared;
    Outbox m_outbox;
    std::shared_ptr<Shared> m_shared;
    std::string m_station;
};

// The record of a write whose log row is row: a new id, the station (the
// row's host when empty), this program's version.
WriteRecord MakeWriteRecord(const WriteLogRow& row, const std::string& station = {});

// How long the driver may take to connect (it runs on the sender's thread,
// never in a write's way).
inline constexpr int kLoginTimeoutSeconds = 5;

// Stores over ODBC for the connection; one that cannot be used makes stores
// that say why on every call. password: masked in every message.
StoreFactory OdbcStoreFactory(const RecordsConnection& connection, const char* password);

// The window's records: RECORDS= in [Initialize] of the settings; null when
// the key is missing or empty. The outbox is beside the settings file, in
// settingsDir (when empty: SettingsDir of the program folder).
std::shared_ptr<RecordsSender> RecordsFromSettings(const Profile& settings, const std::string& settingsDir,
                                                   const std::string& programDir);

// What a write says of its record when it waits in the outbox.
std::string RecordNotice(const SyncResult& result, const Outbox& outbox);

}  // namespace tav
