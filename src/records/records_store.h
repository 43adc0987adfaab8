#pragma once
// The database side of the records: one table, tav_write, reached through
// ODBC (odbc_store.cpp) or a fake in tests. Each call returns no error on
// success, else its cause and why, with the driver's diagnostic.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "records/records_error.h"
#include "records/release_pins.h"
#include "records/write_record.h"

namespace tav {

inline constexpr const char* kRecordsTable = "tav_write";
inline constexpr const char* kSchemaTable = "tav_schema";
// A failed write's trace, beside its record: record_id, file_path, content.
inline constexpr const char* kTraceTable = "tav_trace";
// 2: the file's signature and its key ID (columns signature, key_id); a
// version-1 table is altered in place, its rows kept.
// 3: the traces of failed writes in tav_trace, made beside tav_write.
inline constexpr int kRecordsSchemaVersion = 3;

// Which rows an export or a summary reads. Empty texts: no limit.
struct RecordFilter {
    std::string since;  // ISO 8601 date or time; start at or after it
    std::string until;  // start before it
    std::string port;
    std::string product;  // product name
    int result = -1;      // -1 any, 0 written, 1 failed (any error other than 0)
};

// How far a store got towards storing a record, and why it stopped.
enum class StoreStep {
    Connect,  // the server was not reached
    Login,    // reached; the login (user, password) was refused
    Table,    // logged in; the table cannot be read or made
    Insert,   // the table is there; a record cannot be put into it
    Ready,    // a record can be stored
};

struct StoreCheck {
    StoreStep reached = StoreStep::Ready;
    RecordsError error;  // with the server's diagnostic; none when Ready
};

// How far an Open that failed for that cause got.
inline StoreStep StepOfOpenFault(RecordsFault fault) {
    if (fault == RecordsFault::None) return StoreStep::Ready;
    if (fault == RecordsFault::LoginRefused) return StoreStep::Login;
    if (fault == RecordsFault::Table) return StoreStep::Table;
    return StoreStep::Connect;
}

// The column sizes of the table: a value longer than these is refused by
// the server, so the command line refuses it before anything is written.
inline constexpr std::size_t kUnitColumnSize = 255;
inline constexpr std::size_t kStationColumnSize = 255;

class RecordsStore {
  public:
    virtual ~RecordsStore() = default;
    // Connects, and makes sure the table is there: creates it (and its
    // schema row) when missing; refuses a same-named table with other columns.
    virtual RecordsError Open() = 0;
    // Stores the record, and its trace when it has one, both or neither; one
    // whose id is already there counts as stored. RecordRefused: refused for
    // the record's own values (see sql_state.h), as it would be every time.
    virtual RecordsError Insert(const WriteRecord& record) = 0;
    // Connects, makes sure of the table, and tries an insert that is rolled back.
    virtual StoreCheck Check() {
        RecordsError error = Open();
        return {StepOfOpenFault(error.fault), std::move(error)};
    }
    // The rows the filter lets through, oldest first.
    virtual RecordsError Select(const RecordFilter& filter, std::vector<WriteRecord>& rows) = 0;

    // The line's pinned releases in tav_release (made when missing). A store
    // without them refuses each call.
    // Pins the file of pin.line; a file already pinned there is refused (RecordRefused).
    virtual RecordsError PinRelease(const ReleasePin& pin) { return NoReleases(pin.line); }
    // Ends the pin of the file with that hash on the line; found is false when it had none.
    virtual RecordsError UnpinRelease(const std::string& line, const std::string& sha256, bool& found) {
        found = false;
        return NoReleases(line + sha256);
    }
    // The line's current pins, oldest first.
    virtual RecordsError SelectPins(const std::string& line, std::vector<ReleasePin>& pins) {
        pins.clear();
        return NoReleases(line);
    }

  private:
    static RecordsError NoReleases(const std::string&) {
        return {RecordsFault::Table, "this records store keeps no releases"};
    }
};

// The ODBC store for a connection string. secret: a password whose value
// is masked in every message.
std::unique_ptr<RecordsStore> MakeOdbcStore(const std::string& connection, const std::string& secret,
                                            int loginTimeoutSeconds);

}  // namespace tav
