#pragma once
// The records' connection: an ODBC connection string or a DSN name, as the
// command line, a file or the settings give it. A password never comes from
// the command line (anyone can read it there): it comes from the DSN, from
// $TAV_RECORDS_PASSWORD, or from a file that holds the whole string.
#include <string>
#include <string_view>

#include "records/records_error.h"

namespace tav {

inline constexpr const char* kRecordsPasswordVariable = "TAV_RECORDS_PASSWORD";

struct RecordsConnection {
    std::string text;    // what the driver manager gets; may hold a password
    std::string shown;   // the same with every password masked
    RecordsError error;  // why it cannot be used: BadConnection, or PasswordOnCommandLine (a
                         // password typed on the command line: nothing may run with it)
};

// Whether the string names a password (PWD= or Password=).
bool HasPassword(std::string_view connection);

// The string with the value of every PWD= and Password= replaced by ***.
std::string MaskPassword(std::string_view connection);

// Every occurrence of the password's value in text replaced by *** (for
// messages a driver makes).
std::string MaskSecret(std::string text, std::string_view secret);

// The connection from its source. fromCommandLine: the value was typed on
// the command line (a password there is refused). "@FILE" reads the string
// from the file's first line. A bare name without '=' is a DSN. password:
// $TAV_RECORDS_PASSWORD's value, added as PWD={...} when the string has none.
RecordsConnection ResolveRecordsConnection(const std::string& value, bool fromCommandLine,
                                           const char* password);

// A warning when the connection's password lies in a file every user of the
// computer can read: the @FILE of value, or the settings file the value came
// from (settingsFile, empty for a value typed on the command line). Empty when
// there is nothing to say.
std::string ExposedPasswordWarning(const std::string& value, const std::string& settingsFile);
// Says that warning once, on stderr and in the debug log (Notice).
void WarnOfExposedPassword(const std::string& value, const std::string& settingsFile);

}  // namespace tav
