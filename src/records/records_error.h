#pragma once
// Why a call of the records library failed: the cause a caller branches on,
// and the words it shows, with the server's or the system's own diagnostic.
#include <cstdint>
#include <string>
#include <string_view>

namespace tav {

enum class RecordsFault : std::uint8_t {
    None,           // no failure
    NoDriver,       // the ODBC driver manager, or the connection's driver or DSN, is missing
    BadConnection,  // the connection string cannot be used: none, empty, malformed, its file unreadable
    PasswordOnCommandLine,  // a password typed on the command line: nothing may run with it
    Unreachable,            // the server was not reached, or the connection to it was lost
    NoAnswer,               // the database did not answer within the bound the caller waits
    LoginRefused,           // reached; the user or the password was refused
    NoRight,                // logged in; the user lacks a right the call needs
    Table,                  // a table is missing, cannot be made, or is not as TAV's SQL names it
    RecordRefused,          // the record's (or pin's) own values: the same one is refused every time
    Refused,                // anything else the server or its driver refused (a lock, a time-out, a
                            // rollback): the same call may pass later
    FileAccess,             // a local file (outbox, write log, .rejected) cannot be opened, read,
                            // written, locked or flushed
    FileRefused,            // a path that must not be used: a link, not a plain file, a file of another kind
};

struct RecordsError {
    RecordsFault fault = RecordsFault::None;
    std::string text;  // what is shown; empty exactly when fault is None

    explicit operator bool() const { return fault != RecordsFault::None; }
};

// The cause an ODBC diagnostic's SQLSTATE names (five characters: a class of
// two, then the subclass; see sql_state.h): 08 Unreachable, 28 LoginRefused,
// 42501 NoRight, any other of class 42 Table, 22/23/44 RecordRefused, IM
// NoDriver; anything else, or no SQLSTATE, Refused.
RecordsFault FaultOfSqlState(std::string_view sqlState);

// A refusal of the server or its driver: the fault its SQLSTATE names, and the text.
RecordsError SqlError(std::string_view sqlState, std::string text);

}  // namespace tav
