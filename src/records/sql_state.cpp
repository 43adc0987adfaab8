#include "records/sql_state.h"

#include "records/records_error.h"

namespace tav {

Refusal RefusalOfSqlState(std::string_view sqlState) {
    if (sqlState.size() != 5) return Refusal::Store;
    const std::string_view cls = sqlState.substr(0, 2);
    // 22 data exception (value too long, out of range, bad text for a type),
    // 23 integrity constraint, 44 a view's check option. Every other class
    // (08 connection, 28 login, 40 rollback, 42 rights and names, 55 lock,
    // 57 server shut down, HY time-outs and driver errors) is the store's.
    if (cls == "22" || cls == "23" || cls == "44") return Refusal::Record;
    return Refusal::Store;
}

RecordsFault FaultOfSqlState(std::string_view sqlState) {
    if (sqlState.size() != 5) return RecordsFault::Refused;
    if (RefusalOfSqlState(sqlState) == Refusal::Record) return RecordsFault::RecordRefused;
    const std::string_view cls = sqlState.substr(0, 2);
    if (cls == "08") return RecordsFault::Unreachable;
    if (cls == "28") return RecordsFault::LoginRefused;
    // 42501 insufficient privilege; the rest of class 42 names a table or a
    // column the server does not have as the SQL names it.
    if (sqlState == "42501") return RecordsFault::NoRight;
    if (cls == "42") return RecordsFault::Table;
    // IM002 no such data source or driver, IM003 the driver cannot be loaded.
    if (cls == "IM") return RecordsFault::NoDriver;
    return RecordsFault::Refused;
}

RecordsError SqlError(std::string_view sqlState, std::string text) {
    return {FaultOfSqlState(sqlState), std::move(text)};
}

}  // namespace tav
