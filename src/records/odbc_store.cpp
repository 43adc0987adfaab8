// The records store over ODBC: unixODBC on Linux, the system's odbc32 on
// Windows. Only portable SQL with parameters; the few types that differ
// between servers (a timestamp with its offset, seconds since 1970) are
// chosen from the server's name.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "records/connection.h"
#include "records/odbc_headers.h"
#include "records/records_error.h"
#include "records/records_store.h"

namespace tav {

namespace {

// Also used as the connection timeout in Open, so a stalled server ends a query and a connection
// attempt after the same number of seconds.
constexpr int kQueryTimeoutSeconds = 10;

// The columns of schema version 1, then those version 2 added.
const std::string kColumnsV1 =
    "id, start_time, end_time, seconds, host, port, device, cable, baud, file_path, sha256, product_name, "
    "firm_version, product_code, blocks, checksum, result, error, unit, station, tav_version";
// The order here is the order of the parameters InsertRow binds, and the probe in EnsureWriteTable
// fails when any of these columns is missing.
const std::string kColumns = kColumnsV1 + ", signature, key_id";

// Defaults are the portable types; Open replaces them all when the server's name contains SQL
// Server.
struct Dialect {
    std::string timestamp = "TIMESTAMP WITH TIME ZONE";
    std::string text = "VARCHAR";
    std::string longText = "TEXT";  // a text of any length
    // Seconds since 1970 (UTC) of a timestamp column, as a number.
    std::string Epoch(const std::string& column) const {
        // SQL Server first moves the value to offset 0 with SWITCHOFFSET, then counts milliseconds
        // from 1970 and divides by 1000.0, so fractions of a second survive. Other servers use
        // EXTRACT(EPOCH ...).
        if (sqlServer)
            return "DATEDIFF_BIG(MILLISECOND, '1970-01-01T00:00:00', SWITCHOFFSET(" + column +
                   ", 0)) / 1000.0";
        return "EXTRACT(EPOCH FROM " + column + ")";
    }
    bool sqlServer = false;
};

// Joins every diagnostic record of the handle as "[state] message", separated by "; ", until
// SQLGetDiagRec stops succeeding. Each message is cut to what the 1024-byte buffer holds.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string text;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN r = SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length);
        if (!SQL_SUCCEEDED(r)) break;
        std::string line = reinterpret_cast<const char*>(message);
        // One line: a driver's message may run over several.
        for (char& c : line)
            if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (!text.empty()) text += "; ";
        text += std::string("[") + reinterpret_cast<const char*>(state) + "] " + line;
    }
    return text.empty() ? "no diagnostic from the driver" : text;
}

// The SQLSTATE of the first diagnostic record; empty when there is none.
std::string FirstSqlState(SQLSMALLINT type, SQLHANDLE handle) {
    // Only the state is wanted, so the message buffer is tiny. The message is then truncated, and
    // SQLGetDiagRec answers SQL_SUCCESS_WITH_INFO, which is accepted so the state still comes
    // back.
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR message[8];
    SQLSMALLINT length = 0;
    const SQLRETURN r = SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) return {};
    return reinterpret_cast<const char*>(state);
}

// Whether every diagnostic record is a warning (class 01), and there is one.
bool OnlyWarnings(SQLSMALLINT type, SQLHANDLE handle) {
    // Walks the records from 1. The first one not returned ends the loop, and i > 1 means at least
    // one was seen. Any record whose state does not begin with "01" returns false at once.
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR message[8];
        SQLSMALLINT length = 0;
        const SQLRETURN r = SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length);
        if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) return i > 1;
        if (state[0] != '0' || state[1] != '1') return false;
    }
}

// Why the connection's connect failed (text: its diagnostic): the login
// (class 28 from some drivers, the server's words from others); the driver
// manager could not load the driver (class IM: no such DSN or driver; a
// failure said only as a warning: unixODBC's library that cannot be opened);
// else the server was not reached.
RecordsFault ConnectFault(SQLHDBC dbc, const std::string& text) {
    // The login is checked before the driver, and anything that is neither counts as Unreachable.
    // A class-28 state or the words "authentication failed" in the text both mean LoginRefused.
    const RecordsFault fault = FaultOfSqlState(FirstSqlState(SQL_HANDLE_DBC, dbc));
    if (fault == RecordsFault::LoginRefused || text.find("authentication failed") != std::string::npos)
        return RecordsFault::LoginRefused;
    if (fault == RecordsFault::NoDriver || OnlyWarnings(SQL_HANDLE_DBC, dbc)) return RecordsFault::NoDriver;
    return RecordsFault::Unreachable;
}

// Owns one statement handle and frees it when destroyed. The Bind* calls only store values and
// types, and BindAll then hands the driver pointers into the stored vectors. All Bind* calls must
// therefore come before BindAll and none after, because a push_back could move buffers the driver
// still points at when the statement runs.
class Statement {
  public:
    // On failure the handle stays SQL_NULL_HSTMT, and every later ODBC call on it fails, so the
    // caller reports the error. Each statement gets the query timeout of kQueryTimeoutSeconds.
    explicit Statement(SQLHDBC dbc) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &m_stmt))) m_stmt = SQL_NULL_HSTMT;
        if (m_stmt != SQL_NULL_HSTMT)
            SQLSetStmtAttr(m_stmt, SQL_ATTR_QUERY_TIMEOUT,
                           reinterpret_cast<SQLPOINTER>(SQLULEN(kQueryTimeoutSeconds)), 0);
    }
    ~Statement() {
        if (m_stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, m_stmt);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    SQLHSTMT get() const { return m_stmt; }
    std::string diag() const { return Diagnostics(SQL_HANDLE_STMT, m_stmt); }
    std::string state() const { return FirstSqlState(SQL_HANDLE_STMT, m_stmt); }
    // The statement's refusal as text, of the fault its SQLSTATE names.
    RecordsError Error(std::string text) const { return SqlError(state(), std::move(text)); }

    // The value is copied, so the caller's string may go away before the statement runs. The
    // declared column size is the length plus one.
    void BindText(const std::string& value) {
        m_texts.push_back(value);
        Bind(SQL_C_CHAR, SQL_VARCHAR, value.size() + 1, nullptr);
    }
    // Like BindText, but declared as SQL_LONGVARCHAR, so a trace of any length can go to a column
    // of the dialect's longText type.
    void BindLongText(const std::string& value) {
        m_texts.push_back(value);
        Bind(SQL_C_CHAR, SQL_LONGVARCHAR, value.size() + 1, nullptr);
    }
    // Narrows to SQLINTEGER, so only values that fit 32 bits pass unchanged.
    void BindInt(long value) {
        m_ints.push_back(SQLINTEGER(value));
        Bind(SQL_C_SLONG, SQL_INTEGER, 0, nullptr);
    }
    void BindDouble(double value) {
        m_doubles.push_back(value);
        Bind(SQL_C_DOUBLE, SQL_DOUBLE, 0, nullptr);
    }
    // Binds every value once all are known: the vectors no longer move.
    bool BindAll() {
        // t, n and d walk m_texts, m_ints and m_doubles in the order their Bind* calls added them,
        // and i + 1 gives the one-based parameter number. Each text's length indicator is its
        // length without the terminator.
        std::size_t t = 0, n = 0, d = 0;
        m_lengths.assign(m_params.size(), 0);
        for (std::size_t i = 0; i < m_params.size(); ++i) {
            const Param& p = m_params[i];
            SQLPOINTER value = nullptr;
            SQLLEN bufferLength = 0;
            if (p.cType == SQL_C_CHAR) {
                value = const_cast<char*>(m_texts[t].c_str());
                m_lengths[i] = SQLLEN(m_texts[t].size());
                bufferLength = SQLLEN(m_texts[t].size() + 1);
                ++t;
            } else if (p.cType == SQL_C_SLONG) {
                value = &m_ints[n++];
            } else {
                value = &m_doubles[d++];
            }
            const SQLULEN column = p.size == 0 ? 0 : p.size;
            if (!SQL_SUCCEEDED(SQLBindParameter(m_stmt, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, p.cType,
                                                p.sqlType, column, 0, value, bufferLength, &m_lengths[i])))
                return false;
        }
        return true;
    }

    // A text column of the current row ("" for NULL).
    std::string Text(SQLUSMALLINT column) {
        std::string value;
        char buffer[1024];
        for (;;) {
            SQLLEN length = 0;
            const SQLRETURN r = SQLGetData(m_stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &length);
            if (r == SQL_NO_DATA || !SQL_SUCCEEDED(r) || length == SQL_NULL_DATA) break;
            if (r == SQL_SUCCESS_WITH_INFO && (length == SQL_NO_TOTAL || length >= SQLLEN(sizeof buffer))) {
                value.append(buffer, sizeof buffer - 1);
                continue;
            }
            value.append(buffer, std::size_t(length));
            break;
        }
        return value;
    }
    // A NULL column or a failed read gives 0, so a NULL baud or error reads as 0.
    double Number(SQLUSMALLINT column) {
        double value = 0;
        SQLLEN length = 0;
        if (!SQL_SUCCEEDED(SQLGetData(m_stmt, column, SQL_C_DOUBLE, &value, 0, &length)) ||
            length == SQL_NULL_DATA)
            return 0;
        return value;
    }

  private:
    struct Param {
        SQLSMALLINT cType;
        SQLSMALLINT sqlType;
        std::size_t size;
    };
    // Only records the type; the pointer argument is ignored, and real binding waits for BindAll.
    void Bind(SQLSMALLINT cType, SQLSMALLINT sqlType, std::size_t size, void*) {
        m_params.push_back({cType, sqlType, size});
    }

    // m_lengths holds one length indicator per parameter; the driver reads them when the statement
    // runs.
    SQLHSTMT m_stmt = SQL_NULL_HSTMT;
    std::vector<Param> m_params;
    std::vector<std::string> m_texts;
    std::vector<SQLINTEGER> m_ints;
    std::vector<double> m_doubles;
    std::vector<SQLLEN> m_lengths;
};

// Formats as "YYYY-MM-DD hh:mm:ss.ffffff+00:00" for CAST(? AS timestamp). Seconds and days use
// floor division, so times before 1970 keep a positive remainder. Example: one microsecond before
// 1970 gives seconds -1, fraction 999999, days -1, rest 86399, which is 1969-12-31
// 23:59:59.999999.
std::string Iso8601Utc(std::chrono::system_clock::time_point t) {
    const long long micros =
        std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    const long long seconds = micros >= 0 ? micros / 1000000 : (micros - 999999) / 1000000;
    const long long fraction = micros - seconds * 1000000;
    long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const long long rest = seconds - days * 86400;
    // Civil date of a day count (days since 1970-01-01).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = unsigned(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long y = (long long)(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld.%06lld+00:00", y + (m <= 2), m, d,
                  rest / 3600, rest / 60 % 60, rest % 60, fraction);
    return text;
}

// Connects on first use: each public method calls Open, and Open does nothing while m_dbc is set.
// Any failure goes through Fail, which closes the connection, so the next call connects again and
// checks the tables afresh.
class OdbcStore final : public RecordsStore {
  public:
    OdbcStore(std::string connection, std::string secret, int loginTimeout)
        : m_connection(std::move(connection)), m_secret(std::move(secret)), m_loginTimeout(loginTimeout) {}
    ~OdbcStore() override { Close(); }

    // The ODBC 3 version is set on the environment before the connection handle is allocated, and
    // the timeouts are set before connecting. A second call returns at once while a connection
    // handle is held.
    RecordsError Open() override {
        if (m_dbc != SQL_NULL_HDBC) return {};
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &m_env)))
            return {RecordsFault::NoDriver, "the ODBC driver manager cannot be started"};
        SQLSetEnvAttr(m_env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc))) {
            m_dbc = SQL_NULL_HDBC;
            Close();
            return {RecordsFault::NoDriver, "the ODBC driver manager cannot make a connection"};
        }
        SQLSetConnectAttr(m_dbc, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(SQLULEN(m_loginTimeout)), 0);
        SQLSetConnectAttr(m_dbc, SQL_ATTR_CONNECTION_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(SQLULEN(kQueryTimeoutSeconds)), 0);
        // SQLDriverConnect takes a non-const buffer, so the connection string is copied into a
        // terminated vector.
        std::vector<SQLCHAR> text(m_connection.begin(), m_connection.end());
        text.push_back(0);
        SQLCHAR out[1024];
        SQLSMALLINT outLength = 0;
        const SQLRETURN r = SQLDriverConnect(m_dbc, nullptr, text.data(), SQL_NTS, out, sizeof out,
                                             &outLength, SQL_DRIVER_NOPROMPT);
        // The diagnostics are read and classified before the connection handle is freed, because
        // they live on that handle. The secret and password are masked out of the text.
        if (!SQL_SUCCEEDED(r)) {
            const std::string why =
                "cannot connect to the database: " + Mask(Diagnostics(SQL_HANDLE_DBC, m_dbc));
            const RecordsError error{ConnectFault(m_dbc, why), why};
            SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
            m_dbc = SQL_NULL_HDBC;
            Close();
            return error;
        }
        // Set only after a successful connect, so Close calls SQLDisconnect only on a connection
        // that was made.
        m_connected = true;
        SQLCHAR name[128] = {};
        SQLSMALLINT nameLength = 0;
        if (SQL_SUCCEEDED(SQLGetInfo(m_dbc, SQL_DBMS_NAME, name, sizeof name, &nameLength))) {
            const std::string dbms = reinterpret_cast<const char*>(name);
            if (dbms.find("SQL Server") != std::string::npos) {
                m_dialect.sqlServer = true;
                m_dialect.timestamp = "DATETIMEOFFSET";
                m_dialect.text = "NVARCHAR";
                m_dialect.longText = "NVARCHAR(MAX)";
            }
        }
        // A missing or foreign records table closes the connection again, so the next call retries
        // the whole Open.
        if (std::string error = EnsureTable(); !error.empty()) {
            Close();
            return {RecordsFault::Table, std::move(error)};
        }
        return {};
    }

    RecordsError Insert(const WriteRecord& r) override {
        if (RecordsError error = Open()) return error;
        // The trace goes along only when the record has one and tav_trace has not been found
        // unusable.
        const bool traced = !r.trace.empty() && m_traceTableError.empty();
        const RecordsError refused = traced ? InsertRowWithTrace(r) : InsertRow(r);
        if (!refused) return {};
        // A record the table already holds counts as stored, whichever code
        // the server gives a duplicate key.
        bool present = false;
        // Contains runs before Fail closes the connection. A record with this id already in the
        // table counts as stored, so inserting the same record twice is not an error.
        if (Contains(r.id, present).empty() && present) return {};
        return Fail({refused.fault, "the database refused the record " + r.id + ": " + refused.text});
    }

    // The probe gets a fresh id and equal start and end times, so its seconds are 0. Autocommit is
    // turned back on even when the insert fails, because the same connection serves later calls.
    StoreCheck Check() override {
        if (RecordsError error = Open()) return {StepOfOpenFault(error.fault), std::move(error)};
        // A record that is taken back: the rights, the constraints and the
        // columns as a real insert meets them, nothing left behind.
        if (!SQL_SUCCEEDED(SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT,
                                             reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
            return {StoreStep::Insert, Fail(TransactionError("cannot start a transaction: "))};
        WriteRecord probe;
        probe.id = NewRecordId();
        probe.row.start = probe.row.end = std::chrono::system_clock::now();
        probe.row.result = "records status: taken back";
        const RecordsError refused = InsertRow(probe);
        SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK);
        SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        if (!refused) return {};
        return {StoreStep::Insert, Fail(refused)};
    }

    RecordsError Select(const RecordFilter& f, std::vector<WriteRecord>& rows) override {
        rows.clear();
        if (RecordsError error = Open()) return error;
        // Since and until are passed as text and cast on the server to the dialect's timestamp
        // type, and they are compared with start_time.
        const std::string ts = "CAST(? AS " + m_dialect.timestamp + ")";
        std::string sql =
            "SELECT id, " + m_dialect.Epoch("start_time") + ", " + m_dialect.Epoch("end_time") +
            ", host, port, device, cable, baud, file_path, sha256, product_name, firm_version, "
            "product_code, blocks, checksum, result, error, unit, station, tav_version, signature, key_id, " +
            TracePathColumn() + " FROM " + kRecordsTable + " WHERE 1 = 1";
        // Parameters are positional, so each condition's BindText follows its "?" in the same
        // order as the SQL text.
        Statement s(m_dbc);
        if (!f.since.empty()) {
            sql += " AND start_time >= " + ts;
            s.BindText(f.since);
        }
        if (!f.until.empty()) {
            sql += " AND start_time < " + ts;
            s.BindText(f.until);
        }
        if (!f.port.empty()) {
            sql += " AND port = ?";
            s.BindText(f.port);
        }
        if (!f.product.empty()) {
            sql += " AND product_name = ?";
            s.BindText(f.product);
        }
        // A result of 0 keeps rows with error 0, 1 keeps the others, and any other value adds no
        // condition.
        if (f.result == 0) sql += " AND error = 0";
        if (f.result == 1) sql += " AND error <> 0";
        sql += " ORDER BY start_time, id";
        if (!s.BindAll()) return Fail(s.Error("cannot pass the filter to the driver: " + s.diag()));
        if (!SQL_SUCCEEDED(SQLExecDirect(s.get(), Sql(sql), SQL_NTS)))
            return Fail(s.Error("cannot read the records: " + Mask(s.diag())));
        for (;;) {
            const SQLRETURN r = SQLFetch(s.get());
            if (r == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(r)) return Fail(s.Error("cannot read the records: " + Mask(s.diag())));
            WriteRecord w;
            // Column numbers follow the SELECT list: id, the two epoch times, then the columns in
            // kColumns order, and last the trace path, which is "" when TracePathColumn gives
            // NULL.
            w.id = s.Text(1);
            w.row.start = FromSeconds(s.Number(2));
            w.row.end = FromSeconds(s.Number(3));
            w.row.host = s.Text(4);
            w.row.port = s.Text(5);
            w.row.device = s.Text(6);
            w.row.cable = s.Text(7);
            w.row.baud = int(s.Number(8));
            w.row.file = s.Text(9);
            w.row.sha256 = s.Text(10);
            w.row.productName = s.Text(11);
            w.row.firmVersion = s.Text(12);
            w.row.productCode = s.Text(13);
            w.row.blocks = int(s.Number(14));
            w.row.checkSum = unsigned(s.Number(15));
            w.row.result = s.Text(16);
            w.row.error = int(s.Number(17));
            w.row.unit = s.Text(18);
            w.station = s.Text(19);
            w.tavVersion = s.Text(20);
            w.row.signature = s.Text(21);
            w.row.keyId = s.Text(22);
            w.row.trace = s.Text(23);
            rows.push_back(std::move(w));
        }
        return {};
    }

    // SelectPins runs first and calls OpenReleases, so the connection and tav_release exist before
    // the insert. A file already pinned with the same product code and sha256 on this line is
    // refused.
    RecordsError PinRelease(const ReleasePin& pin) override {
        std::vector<ReleasePin> current;
        if (RecordsError error = SelectPins(pin.line, current)) return error;
        if (FindPin(current, pin.productCode, pin.sha256))
            return {RecordsFault::RecordRefused,
                    "the file is already pinned on line " + pin.line + " (tav-cli release list)"};
        const std::string sql =
            std::string("INSERT INTO ") + kReleaseTable +
            " (id, line, product_code, sha256, key_id, comment, pinned_at, pinned_by) VALUES "
            "(?, ?, ?, ?, ?, ?, CAST(? AS " +
            m_dialect.timestamp + "), ?)";
        Statement s(m_dbc);
        s.BindText(NewRecordId());
        s.BindText(pin.line);
        s.BindText(pin.productCode);
        s.BindText(pin.sha256);
        s.BindText(pin.keyId);
        s.BindText(pin.comment);
        s.BindText(Iso8601Utc(pin.pinnedAt));
        s.BindText(pin.pinnedBy);
        if (!s.BindAll() || !SQL_SUCCEEDED(SQLExecDirect(s.get(), Sql(sql), SQL_NTS)))
            return Fail(s.Error("the database refused the pin: " + Mask(s.diag())));
        return {};
    }

    // Unpinning sets unpinned_at instead of deleting, so the row stays but SelectPins no longer
    // returns it. found is true when at least one open pin was updated.
    RecordsError UnpinRelease(const std::string& line, const std::string& sha256, bool& found) override {
        found = false;
        if (RecordsError error = OpenReleases()) return error;
        const std::string sql = std::string("UPDATE ") + kReleaseTable + " SET unpinned_at = CAST(? AS " +
                                m_dialect.timestamp +
                                ") WHERE line = ? AND sha256 = ? AND unpinned_at IS NULL";
        Statement s(m_dbc);
        s.BindText(Iso8601Utc(std::chrono::system_clock::now()));
        s.BindText(line);
        s.BindText(sha256);
        if (!s.BindAll() || !SQL_SUCCEEDED(SQLExecDirect(s.get(), Sql(sql), SQL_NTS)))
            return Fail(s.Error("the database refused the unpin: " + Mask(s.diag())));
        SQLLEN rows = 0;
        found = SQL_SUCCEEDED(SQLRowCount(s.get(), &rows)) && rows > 0;
        return {};
    }

    RecordsError SelectPins(const std::string& line, std::vector<ReleasePin>& pins) override {
        pins.clear();
        if (RecordsError error = OpenReleases()) return error;
        const std::string sql = "SELECT product_code, sha256, key_id, comment, pinned_by, " +
                                m_dialect.Epoch("pinned_at") + " FROM " + kReleaseTable +
                                " WHERE line = ? AND unpinned_at IS NULL ORDER BY pinned_at, id";
        Statement s(m_dbc);
        s.BindText(line);
        if (!s.BindAll() || !SQL_SUCCEEDED(SQLExecDirect(s.get(), Sql(sql), SQL_NTS)))
            return Fail(s.Error("cannot read the pinned releases: " + Mask(s.diag())));
        for (;;) {
            const SQLRETURN r = SQLFetch(s.get());
            if (r == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(r)) return Fail(s.Error("cannot read the pinned releases: " + Mask(s.diag())));
            ReleasePin pin;
            pin.line = line;
            pin.productCode = s.Text(1);
            pin.sha256 = s.Text(2);
            pin.keyId = s.Text(3);
            pin.comment = s.Text(4);
            pin.pinnedBy = s.Text(5);
            pin.pinnedAt = FromSeconds(s.Number(6));
            pins.push_back(std::move(pin));
        }
        return {};
    }

  private:
    // Connects, and makes tav_release when it is missing.
    RecordsError OpenReleases() {
        if (RecordsError error = Open()) return error;
        const std::string probe = std::string(
                                      "SELECT id, line, product_code, sha256, key_id, comment, pinned_at, "
                                      "pinned_by, unpinned_at FROM ") +
                                  kReleaseTable + " WHERE 1 = 0";
        const std::string diag = Exec(probe);
        if (diag.empty()) return {};
        const std::string t = m_dialect.text;
        const std::string create =
            std::string("CREATE TABLE ") + kReleaseTable + " (id CHAR(36) NOT NULL PRIMARY KEY, line " + t +
            "(64) NOT NULL, product_code " + t + "(32) NOT NULL, sha256 " + t + "(64) NOT NULL, key_id " + t +
            "(16), comment " + t + "(1024), pinned_at " + m_dialect.timestamp + " NOT NULL, pinned_by " + t +
            "(255), unpinned_at " + m_dialect.timestamp + ")";
        const std::string createError = Exec(create);
        // Another station may have made it a moment ago.
        if (createError.empty() || Exec(probe).empty()) return {};
        if (TableExists(kReleaseTable))
            return Fail({RecordsFault::Table, std::string("the database already has a table ") +
                                                  kReleaseTable + " with other columns than TAV's (" + diag +
                                                  ")"});
        return Fail({RecordsFault::Table,
                     std::string("cannot create the table ") + kReleaseTable + ": " + createError});
    }

    // The ODBC calls take a non-const SQLCHAR pointer, so the string's buffer is cast for them.
    static SQLCHAR* Sql(const std::string& sql) {
        return reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str()));
    }

    // Rounds to whole microseconds. Example: 1.2500004 seconds becomes 1250000 µs.
    static std::chrono::system_clock::time_point FromSeconds(double seconds) {
        return std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::microseconds(std::llround(seconds * 1e6))));
    }

    // Inserts the record; the masked diagnostic, of the fault its SQLSTATE names, when it was refused.
    RecordsError InsertRow(const WriteRecord& r) {
        // Parameters are bound in kColumns order. A BindAll failure returns Refused with the
        // driver's text unmasked; a refused execution takes the fault its SQLSTATE names.
        const std::string ts = "CAST(? AS " + m_dialect.timestamp + ")";
        const std::string sql = std::string("INSERT INTO ") + kRecordsTable + " (" + kColumns +
                                ") VALUES (?, " + ts + ", " + ts +
                                ", ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
        Statement s(m_dbc);
        s.BindText(r.id);
        s.BindText(Iso8601Utc(r.row.start));
        s.BindText(Iso8601Utc(r.row.end));
        const double seconds = std::chrono::duration<double>(r.row.end - r.row.start).count();
        // Seconds are rounded to tenths. Example: 12.345 s gives llround(123.45) = 123, stored as
        // 12.3.
        s.BindDouble(double(std::llround(seconds * 10)) / 10);
        s.BindText(r.row.host);
        s.BindText(r.row.port);
        s.BindText(r.row.device);
        s.BindText(r.row.cable);
        s.BindInt(r.row.baud);
        s.BindText(r.row.file);
        s.BindText(r.row.sha256);
        s.BindText(r.row.productName);
        s.BindText(r.row.firmVersion);
        s.BindText(r.row.productCode);
        s.BindInt(r.row.blocks);
        // Only the low 16 bits are stored. Example: 0x12345 is stored as 0x2345, which is 9029.
        s.BindInt(long(r.row.checkSum & 0xFFFFu));
        s.BindText(r.row.result);
        s.BindInt(r.row.error);
        s.BindText(r.row.unit);
        s.BindText(r.station);
        s.BindText(r.tavVersion);
        s.BindText(r.row.signature);
        s.BindText(r.row.keyId);
        if (!s.BindAll()) return {RecordsFault::Refused, "cannot pass the record to the driver: " + s.diag()};
        if (SQL_SUCCEEDED(SQLExecDirect(s.get(), Sql(sql), SQL_NTS))) return {};
        return s.Error(Mask(s.diag()));
    }

    // The path of a record's trace, as a column of a query of tav_write.
    std::string TracePathColumn() const {
        // The correlated subquery picks the trace row whose record_id, the primary key of
        // tav_trace, matches the record. It gives NULL when a record has none.
        if (!m_traceTableError.empty()) return "NULL";
        return std::string("(SELECT t.file_path FROM ") + kTraceTable +
               " t WHERE t.record_id = " + kRecordsTable + ".id)";
    }

    // The record and its trace in one transaction: both or neither.
    RecordsError InsertRowWithTrace(const WriteRecord& r) {
        // The trace is tried only after the record went in, and the commit only when both did.
        // Every other path rolls back. Autocommit is restored on every path once it was turned
        // off.
        if (!SQL_SUCCEEDED(SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT,
                                             reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0)))
            return TransactionError("cannot start a transaction: ");
        RecordsError refused = InsertRow(r);
        const RecordsError traceRefused = refused ? RecordsError() : InsertTrace(r);
        const bool committed =
            !refused && !traceRefused && SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_COMMIT));
        if (!refused && !traceRefused && !committed) refused = TransactionError("cannot commit the record: ");
        if (!committed) SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK);
        SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
        // Without a trace refusal, this returns the record's own refusal, or none.
        if (!traceRefused) return refused;
        if (traceRefused.fault == RecordsFault::Unreachable) return traceRefused;
        // tav_trace refuses what tav_write takes: the record goes without its
        // trace, which stays in its file. No right on the table, or a table
        // not as the SQL names it, holds for the records after it too; a
        // value of this trace alone (a path too long, say) does not.
        if (traceRefused.fault == RecordsFault::NoRight || traceRefused.fault == RecordsFault::Table)
            m_traceTableError = traceRefused.text;
        // The record is inserted again on its own, now with autocommit on, so it is stored without
        // its trace.
        return InsertRow(r);
    }

    RecordsError InsertTrace(const WriteRecord& r) {
        const std::string sql =
            std::string("INSERT INTO ") + kTraceTable + " (record_id, file_path, content) VALUES (?, ?, ?)";
        Statement s(m_dbc);
        s.BindText(r.id);
        s.BindText(r.row.trace);
        s.BindLongText(r.trace);
        if (!s.BindAll()) return {RecordsFault::Refused, "cannot pass the trace to the driver: " + s.diag()};
        if (SQL_SUCCEEDED(SQLExecDirect(s.get(), Sql(sql), SQL_NTS))) return {};
        return s.Error(Mask(s.diag()));
    }

    // Hides the configured secret and any password in a diagnostic before it reaches an error
    // text.
    std::string Mask(const std::string& text) const { return MaskPassword(MaskSecret(text, m_secret)); }

    // A transaction that cannot be started or committed: the record keeps its place.
    RecordsError TransactionError(const std::string& what) const {
        return {RecordsFault::Refused, what + Mask(Diagnostics(SQL_HANDLE_DBC, m_dbc))};
    }

    // A failed call may have left the connection broken: the next call
    // connects again.
    RecordsError Fail(RecordsError error) {
        Close();
        return error;
    }

    // Empty on success, else the masked diagnostic. It serves both to probe tables and to run DDL.
    std::string Exec(const std::string& sql) {
        Statement s(m_dbc);
        if (SQL_SUCCEEDED(SQLExecDirect(s.get(), Sql(sql), SQL_NTS))) return {};
        return Mask(s.diag());
    }

    // Returns the unmasked diagnostic when the query cannot run. Present is true when a row comes
    // back.
    std::string Contains(const std::string& id, bool& present) {
        present = false;
        Statement s(m_dbc);
        s.BindText(id);
        if (!s.BindAll()) return s.diag();
        const std::string sql = std::string("SELECT id FROM ") + kRecordsTable + " WHERE id = ?";
        if (!SQL_SUCCEEDED(SQLExecDirect(s.get(), Sql(sql), SQL_NTS))) return s.diag();
        present = SQL_SUCCEEDED(SQLFetch(s.get()));
        return {};
    }

    // Asks the driver's catalog for tables of that name in any catalog or schema; any row fetched
    // counts as present.
    bool TableExists(const char* table) {
        Statement s(m_dbc);
        if (!SQL_SUCCEEDED(SQLTables(s.get(), nullptr, 0, nullptr, 0, Sql(table), SQL_NTS, nullptr, 0)))
            return false;
        return SQL_SUCCEEDED(SQLFetch(s.get()));
    }

    // tav_write must be there; a tav_trace that cannot be made keeps no
    // write's record from the database: the records go on without traces.
    std::string EnsureTable() {
        // Only the write table's error fails Open. The trace table's error is kept in
        // m_traceTableError, where empty means traces can be stored.
        if (std::string error = EnsureWriteTable(); !error.empty()) return error;
        m_traceTableError = EnsureTraceTable();
        return {};
    }

    // tav_trace beside tav_write; made when missing (a table of schema
    // version 2 gets it, and the schema row says 3).
    std::string EnsureTraceTable() {
        const std::string probe =
            std::string("SELECT record_id, file_path, content FROM ") + kTraceTable + " WHERE 1 = 0";
        // A working probe means the table is there with every column. A failed probe with the
        // table present means foreign columns, which are reported and never altered.
        const std::string diag = Exec(probe);
        if (diag.empty()) return {};
        if (TableExists(kTraceTable))
            return std::string("the database already has a table ") + kTraceTable +
                   " with other columns than TAV's; TAV does not change a table it did not make. Rename that "
                   "table, or point the records at another database or schema (" +
                   diag + ")";
        const std::string create = std::string("CREATE TABLE ") + kTraceTable +
                                   " (record_id CHAR(36) NOT NULL PRIMARY KEY, file_path " + m_dialect.text +
                                   "(2048), content " + m_dialect.longText + ")";
        if (const std::string error = Exec(create); !error.empty()) {
            // Another station may have made it a moment ago.
            if (Exec(probe).empty()) return {};
            return std::string("cannot create the table ") + kTraceTable + ": " + error;
        }
        // Run only when this call made the table.
        SetSchemaVersion();
        return {};
    }

    std::string EnsureWriteTable() {
        const std::string probe = "SELECT " + kColumns + " FROM " + kRecordsTable + " WHERE 1 = 0";
        std::string diag = Exec(probe);
        // A failed probe with the table present means older or foreign columns, which
        // MigrateFromVersion1 tells apart.
        if (diag.empty()) return {};
        if (TableExists(kRecordsTable)) return MigrateFromVersion1(probe, diag);
        const std::string t = m_dialect.text;
        const std::string create = std::string("CREATE TABLE ") + kRecordsTable + " (" +
                                   "id CHAR(36) NOT NULL PRIMARY KEY, "
                                   "start_time " +
                                   m_dialect.timestamp +
                                   " NOT NULL, "
                                   "end_time " +
                                   m_dialect.timestamp +
                                   " NOT NULL, "
                                   "seconds DOUBLE PRECISION, "
                                   "host " +
                                   t + "(255), port " + t + "(255), device " + t + "(1024), cable " + t +
                                   "(16), "
                                   "baud INTEGER, file_path " +
                                   t + "(2048), sha256 " + t +
                                   "(64), "
                                   "product_name " +
                                   t + "(255), firm_version " + t + "(255), product_code " + t +
                                   "(32), "
                                   "blocks INTEGER, checksum INTEGER, result " +
                                   t +
                                   "(2000), error INTEGER, "
                                   "unit " +
                                   t + "(255), station " + t + "(255), tav_version " + t +
                                   "(64), signature " + t + "(16), key_id " + t + "(16))";
        const std::string createError = Exec(create);
        // When the create fails, a probe that now works means another station made it. A table
        // that now exists gets a fresh diagnostic and goes to migration; otherwise the create
        // error is returned.
        if (!createError.empty()) {
            // Another station may have made it a moment ago.
            if (Exec(probe).empty()) return {};
            if (TableExists(kRecordsTable)) return MigrateFromVersion1(probe, Exec(probe));
            return std::string("cannot create the table ") + kRecordsTable + ": " + createError;
        }
        SetSchemaVersion();
        return {};
    }

    // Errors are ignored. The INSERT fails when the row exists, and the UPDATE that follows then
    // sets the version, so both a new and an existing row end at kRecordsSchemaVersion.
    void SetSchemaVersion() {
        if (!TableExists(kSchemaTable))
            Exec(std::string("CREATE TABLE ") + kSchemaTable + " (name " + m_dialect.text +
                 "(64) NOT NULL PRIMARY KEY, version INTEGER NOT NULL)");
        const std::string version = std::to_string(kRecordsSchemaVersion);
        // The row is there already after a migration.
        Exec(std::string("INSERT INTO ") + kSchemaTable + " (name, version) VALUES ('" + kRecordsTable +
             "', " + version + ")");
        Exec(std::string("UPDATE ") + kSchemaTable + " SET version = " + version + " WHERE name = '" +
             kRecordsTable + "'");
    }

    // A table of schema version 1 gets the columns of version 2 in one
    // statement, its rows kept; any other table is not TAV's to change.
    std::string MigrateFromVersion1(const std::string& probe, const std::string& diag) {
        // Every column of version 1 must be there; otherwise the table counts as foreign.
        if (!Exec("SELECT " + kColumnsV1 + " FROM " + kRecordsTable + " WHERE 1 = 0").empty())
            return ForeignTable(diag);
        const std::string column = m_dialect.text + "(16)";
        // SQL Server adds several columns with one ADD and commas, while other servers need ADD
        // COLUMN for each.
        const std::string alter = m_dialect.sqlServer ? std::string("ALTER TABLE ") + kRecordsTable +
                                                            " ADD signature " + column + ", key_id " + column
                                                      : std::string("ALTER TABLE ") + kRecordsTable +
                                                            " ADD COLUMN signature " + column +
                                                            ", ADD COLUMN key_id " + column;
        if (const std::string error = Exec(alter); !error.empty()) {
            // Another station may have migrated it a moment ago.
            if (Exec(probe).empty()) return {};
            return std::string("cannot bring the table ") + kRecordsTable + " to schema version " +
                   std::to_string(kRecordsSchemaVersion) + ": " + error;
        }
        SetSchemaVersion();
        return {};
    }

    std::string ForeignTable(const std::string& diag) const {
        return std::string("the database already has a table ") + kRecordsTable +
               " with other columns than TAV's; TAV does not change a table it did not make. Rename that "
               "table, or "
               "point the records at another database or schema (" +
               diag + ")";
    }

    // Disconnects only a connection that was made, and frees the connection before its
    // environment. The handles are reset to null, so repeated calls, as from Fail and the
    // destructor, do nothing more.
    void Close() {
        if (m_dbc != SQL_NULL_HDBC) {
            if (m_connected) SQLDisconnect(m_dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
            m_dbc = SQL_NULL_HDBC;
        }
        m_connected = false;
        if (m_env != SQL_NULL_HENV) {
            SQLFreeHandle(SQL_HANDLE_ENV, m_env);
            m_env = SQL_NULL_HENV;
        }
    }

    std::string m_connection;
    // Given to MaskSecret so it never appears in a diagnostic passed on.
    std::string m_secret;
    // Seconds, set as the login timeout before each connect.
    int m_loginTimeout;
    SQLHENV m_env = SQL_NULL_HENV;
    SQLHDBC m_dbc = SQL_NULL_HDBC;
    bool m_connected = false;
    std::string m_traceTableError;  // why tav_trace cannot be used; empty when it can
    Dialect m_dialect;
};

}  // namespace

// Only builds the store; the first call on it connects and checks the tables.
std::unique_ptr<RecordsStore> MakeOdbcStore(const std::string& connection, const std::string& secret,
                                            int loginTimeoutSeconds) {
    return std::make_unique<OdbcStore>(connection, secret, loginTimeoutSeconds);
}

}  // namespace tav
