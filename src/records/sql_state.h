#pragma once
// What a database's refusal means for the record it was about, by the
// SQLSTATE the driver gives (five characters: a class of two, then the
// subclass). FaultOfSqlState (records_error.h) names its cause.
#include <string_view>

namespace tav {

enum class Refusal {
    // The server, the connection, the login, the rights or the table: every
    // record would be refused alike, or the same record may pass later
    // (a lost connection, a time-out, a lock). The record keeps its place.
    Store,
    // The record's own values (too long for a column, a wrong type, a
    // constraint): the same record is refused every time, others are not.
    Record,
};

Refusal RefusalOfSqlState(std::string_view sqlState);

}  // namespace tav
