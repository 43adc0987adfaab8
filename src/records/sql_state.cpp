#include "records/sql_state.h"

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

}  // namespace tav
