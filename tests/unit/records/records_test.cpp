// The write records without a database: the outbox line and file, a sync
// pass over a fake store, the sender's bound, the connection string's
// password rules, and the summary's arithmetic.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "records/connection.h"
#include "records/keep_write.h"
#include "records/outbox.h"
#include "records/records_report.h"
#include "records/records_sender.h"
#include "records/sql_state.h"
#include "settings/profile.h"
#include "temp_folder.h"

namespace tav {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// Exercises the write records with no real database: a record is encoded as one outbox line,
// appended to an outbox file that also takes sent markers and damaged lines, and SyncOutbox drains
// the waiting records oldest first into a RecordsStore, here a map-backed FakeStore or a
// HangingStore that never answers. Diagnostic turns a bracketed SQLSTATE text into the
// RecordsError a store returns, and the sync pass sorts it into a refusal of the record, which is
// set aside, or of the store, which keeps the record waiting. KeepWrite and RecordsSender sit
// above the outbox, deciding where a record ends up and how long a sync may block. Record builds
// the one row every test varies; its file path holds a tab and its unit a backslash and CR LF, so
// the encoders must escape control characters.
WriteRecord Record(const std::string& port, int error = 0, const std::string& result = kWriteLogComplete) {
    WriteRecord r;
    r.id = NewRecordId();
    r.row.start = std::chrono::system_clock::from_time_t(1'800'000'000) + std::chrono::microseconds(123456);
    r.row.end = r.row.start + std::chrono::milliseconds(31'460);
    r.row.host = "bench-3";
    r.row.port = port;
    r.row.device = "/dev/ttyUSB0";
    r.row.cable = "lc60";
    r.row.baud = 230400;
    r.row.file = "C:\\fw\\new\tone.tav";
    r.row.sha256 = std::string(64, 'a');
    r.row.productCode = "20524d33313020504f525441424c4520";
    r.row.blocks = 540;
    r.row.checkSum = 0xAB;
    r.row.result = result;
    r.row.error = error;
    r.row.unit = "SN\\4471\r\n";
    r.row.signature = "trusted";
    r.row.keyId = "61B8AFC4A8136AFC";
    r.station = "bench-3";
    r.tavVersion = "1.0.1.0";
    return r;
}

// Every proper prefix of the line, from empty up to the line without its newline, must fail to
// decode, so a torn line can never be read as a shorter record.
TEST(OutboxLine, ARecordComesBackWholeAndNoCutOfItPassesForOne) {
    const WriteRecord r = Record("COM7", 5, "Error : 05\n0A Block Timeout Error 1.");
    const std::string line = EncodeOutboxLine(r);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    // The line is decoded without its trailing newline, which the encoder adds and the reader
    // strips.
    const auto back = DecodeOutboxLine(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, r.id);
    EXPECT_EQ(back->row.start, r.row.start);
    // Comparing the formatted rows checks, in one step, every field that FormatWriteLogRow writes.
    EXPECT_EQ(FormatWriteLogRow(back->row), FormatWriteLogRow(r.row));
    EXPECT_EQ(back->station, r.station);
    EXPECT_EQ(back->tavVersion, r.tavVersion);
    // A crash can cut the line anywhere; one flipped byte is no record either.
    for (std::size_t n = 0; n + 1 < line.size(); ++n)
        EXPECT_FALSE(DecodeOutboxLine(std::string_view(line).substr(0, n))) << n;
    std::string flipped = line.substr(0, line.size() - 1);
    // Byte 50 lies inside the record's fields, so the decoder must notice a change to the content,
    // not only to the length.
    flipped[50] ^= 0x01;
    EXPECT_FALSE(DecodeOutboxLine(flipped));

    // A sent marker is a line of its own that names only an id; SentMarkerId returns "" for any
    // cut of it, so a torn marker never marks a record as sent.
    const std::string marker = SentMarkerLine(r.id);
    EXPECT_EQ(SentMarkerId(std::string_view(marker).substr(0, marker.size() - 1)), r.id);
    for (std::size_t n = 0; n + 1 < marker.size(); ++n)
        EXPECT_EQ(SentMarkerId(std::string_view(marker).substr(0, n)), "") << n;
}

// A failed write's record carries its trace's path and text; a record without
// one keeps the form earlier versions read.
TEST(OutboxLine, ATracedRecordCarriesItsTraceAndAnUntracedOneKeepsTheFirstForm) {
    // A record without a trace must keep the "R1" prefix; setting a trace switches the encoding to
    // "R2".
    EXPECT_EQ(EncodeOutboxLine(Record("COM7")).substr(0, 3), "R1\t");
    WriteRecord r = Record("COM7", 5, "Error : 05");
    r.row.trace = "/var/lib/tav/traces/COM7.trace.txt";
    // The trace holds newlines, a tab, a backslash and a CR, yet the encoded line still holds
    // exactly one newline, so the trace is escaped inside it.
    r.trace = "# tav-trace: 1\n# port: COM7\n+0.000000 tx 5C 00 00 5C\n+0.001\t\\x\r\n";
    const std::string line = EncodeOutboxLine(r);
    EXPECT_EQ(line.substr(0, 3), "R2\t");
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    const auto back = DecodeOutboxLine(std::string_view(line).substr(0, line.size() - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->row.trace, r.row.trace);
    EXPECT_EQ(back->trace, r.trace);
    EXPECT_EQ(FormatWriteLogRow(back->row), FormatWriteLogRow(r.row));
    // Stepping by 7 samples the prefixes of this longer line instead of trying every one.
    for (std::size_t n = 0; n + 1 < line.size(); n += 7)
        EXPECT_FALSE(DecodeOutboxLine(std::string_view(line).substr(0, n))) << n;
}

// In the 8-4-4-4-12 form, index 14 is the first character of the third group, which holds the UUID
// version; 1000 draws in a set also catch any repeated id.
TEST(OutboxLine, IdsAreVersion4UuidsAndDiffer) {
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = NewRecordId();
        EXPECT_TRUE(IsRecordId(id)) << id;
        EXPECT_EQ(id[14], '4');
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 1000u);
}

TEST(OutboxFile, WaitingSentDamagedAndTheTornLastLine) {
    TempFolder folder;
    Outbox outbox(folder.file("outbox.txt"));
    const WriteRecord a = Record("COM2"), b = Record("COM3"), c = Record("COM4");
    // Append and the other outbox calls return a RecordsError whose text is empty on success.
    ASSERT_EQ(outbox.Append(a).text, "");
    ASSERT_EQ(outbox.Append(b).text, "");
    ASSERT_EQ(outbox.MarkSent(a.id).text, "");
    // A record line twice (sent again after a crash) is one record.
    ASSERT_EQ(outbox.Append(b).text, "");
    // A crash in the middle of an append: the next one starts a line of its own.
    const std::string torn = EncodeOutboxLine(c).substr(0, 60);
    // The torn prefix is added with no newline after it, as a crash in the middle of an append
    // would leave it; the next Append must start a fresh line so c's full line is not glued onto
    // those 60 bytes.
    WriteBytes(outbox.path(), ReadBytes(outbox.path()) + torn);
    ASSERT_EQ(outbox.Append(c).text, "");

    OutboxState state;
    // Read collapses b's two lines into one pending record, counts a's marker as one sent, and
    // returns the torn bytes verbatim as damaged.
    ASSERT_EQ(outbox.Read(state).text, "");
    ASSERT_EQ(state.pending.size(), 2u);
    EXPECT_EQ(state.pending[0].id, b.id);  // oldest first
    EXPECT_EQ(state.pending[1].id, c.id);
    EXPECT_EQ(state.sent, 1);
    EXPECT_EQ(state.damaged, std::vector<std::string>{torn});

    // Nothing is emptied while a record waits.
    ASSERT_EQ(outbox.Compact().text, "");
    EXPECT_NE(ReadBytes(outbox.path()), "");
    ASSERT_EQ(outbox.MarkSent(b.id).text, "");
    ASSERT_EQ(outbox.MarkSent(c.id).text, "");
    ASSERT_EQ(outbox.Compact().text, "");
    EXPECT_EQ(ReadBytes(outbox.path()), "");
    EXPECT_EQ(ReadBytes(outbox.damagedPath()), torn + "\n");
    EXPECT_EQ(outbox.DamagedCount(), 1);

    // A missing outbox holds nothing.
    Outbox none(folder.file("none.txt"));
    // state still held two records from above, so Read must reset it; a nonexistent path reads as
    // empty with no error.
    EXPECT_EQ(none.Read(state).text, "");
    EXPECT_TRUE(state.pending.empty());
}

// A driver's diagnostic "[SQLSTATE] message" as the ODBC store reports it:
// of the fault its SQLSTATE names. None for an empty one.
RecordsError Diagnostic(const std::string& text) {
    // For "[08S01] connection lost" the text is longer than 7 and starts with '[', so substr(1, 5)
    // gives "08S01"; text without the bracket gets an empty SQLSTATE, which counts as a refusal of
    // the store. Empty text gives a RecordsError with no fault, that is, success.
    if (text.empty()) return {};
    return SqlError(text.size() > 7 && text[0] == '[' ? text.substr(1, 5) : std::string(), text);
}

// A store that keeps records in a map and refuses as told.
class FakeStore final : public RecordsStore {
  public:
    // When non-empty, both Open and every Insert fail with this diagnostic.
    std::string openError;
    // Compared with the count after its increment, so only that one call fails, with a lost
    // connection, which is a refusal of the store.
    int refuseInsertNumber = 0;  // 1-based; 0: none
    std::string refusedUnit;     // a record with this unit is refused for its values
    std::function<void()> afterInsert;
    std::map<std::string, WriteRecord> rows;
    // order takes an id only on its first arrival, so a duplicate insert neither reorders nor
    // double-counts the stored records.
    std::vector<std::string> order;
    int inserts = 0;

    RecordsError Open() override { return Diagnostic(openError); }
    RecordsError Insert(const WriteRecord& r) override {
        // inserts counts every call, refused ones included, which lets tests prove that no record
        // was offered twice.
        if (++inserts == refuseInsertNumber) return Diagnostic("[08S01] connection lost");
        if (!openError.empty()) return Diagnostic(openError);
        if (!refusedUnit.empty() && r.row.unit == refusedUnit)
            return Diagnostic("[22001] value too long for type character varying(255)");
        if (rows.count(r.id) == 0) order.push_back(r.id);
        rows[r.id] = r;  // a duplicate counts as stored
        // Runs after the row is stored, so a test can break the outbox between storage and the
        // sent marker.
        if (afterInsert) afterInsert();
        return {};
    }
    RecordsError Select(const RecordFilter&, std::vector<WriteRecord>&) override { return {}; }
};

TEST(SyncOutbox, SendsOldestFirstStopsAtARefusalAndSendsEachOnce) {
    TempFolder folder;
    Outbox outbox(folder.file("outbox.txt"));
    std::vector<WriteRecord> records;
    for (const char* port : {"COM2", "COM3", "COM4", "COM5"}) {
        records.push_back(Record(port));
        ASSERT_EQ(outbox.Append(records.back()).text, "");
    }
    FakeStore store;
    store.openError = "[08001] connection refused";
    // Open fails, so nothing is inserted, all 4 records wait, and the diagnostic comes back
    // verbatim.
    SyncResult r = SyncOutbox(outbox, store);
    EXPECT_EQ(r.sent, 0);
    EXPECT_EQ(r.waiting, 4);
    EXPECT_EQ(r.error.text, "[08001] connection refused");
    EXPECT_EQ(store.inserts, 0);

    store.openError.clear();
    // The third insert is refused: the first two are stored and marked, and the pass stops there,
    // leaving records 3 and 4 waiting in order.
    store.refuseInsertNumber = 3;
    r = SyncOutbox(outbox, store);
    EXPECT_EQ(r.sent, 2);
    EXPECT_EQ(r.waiting, 2);
    EXPECT_EQ(r.error.text, "[08S01] connection lost");

    // The next pass starts at record 3: inserts total 5, that is 2, the refused one, then 2. With
    // every record marked, the outbox file ends up empty.
    r = SyncOutbox(outbox, store);
    EXPECT_EQ(r.sent, 2);
    EXPECT_EQ(r.waiting, 0);
    EXPECT_EQ(r.error.text, "");
    ASSERT_EQ(store.order.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(store.order[i], records[i].id);
    EXPECT_EQ(store.inserts, 5);  // 2, the refused one, then 2: none sent twice
    EXPECT_EQ(ReadBytes(outbox.path()), "");

    // An empty outbox never opens the store.
    store.openError = "must not be asked";
    EXPECT_EQ(SyncOutbox(outbox, store).error.text, "");
}

// The records' own values (too long, a constraint) are refused every time;
// anything about the server, the login, the rights or the table is not the
// record's fault and keeps it in its place.
TEST(SyncOutbox, ARecordRefusedForItsValuesIsSetAsideAndTheOthersGoOn) {
    // The SQLSTATE classes 22 (data exception) and 23 (integrity constraint violation) blame the
    // record; every other state listed, the empty one included, blames the store.
    for (const auto& [state, refusal] :
         std::vector<std::pair<const char*, Refusal>>{{"22001", Refusal::Record},
                                                      {"22P02", Refusal::Record},
                                                      {"23505", Refusal::Record},
                                                      {"23514", Refusal::Record},
                                                      {"08001", Refusal::Store},
                                                      {"08S01", Refusal::Store},
                                                      {"40001", Refusal::Store},
                                                      {"55P03", Refusal::Store},
                                                      {"HYT00", Refusal::Store},
                                                      {"HYT01", Refusal::Store},
                                                      {"42501", Refusal::Store},
                                                      {"42P01", Refusal::Store},
                                                      {"28P01", Refusal::Store},
                                                      {"HY000", Refusal::Store},
                                                      {"", Refusal::Store}})
        EXPECT_EQ(RefusalOfSqlState(state), refusal) << state;

    TempFolder folder;
    Outbox outbox(folder.file("outbox.txt"));
    std::vector<WriteRecord> records;
    for (const char* unit : {"U1", "TOO-LONG", "U3", "U4"}) {
        records.push_back(Record("COM2"));
        records.back().row.unit = unit;
        ASSERT_EQ(outbox.Append(records.back()).text, "");
    }
    FakeStore store;
    store.refusedUnit = "TOO-LONG";
    // Record 2 is refused for its values, so the pass sets it aside and carries on with records 3
    // and 4: three sent, none waiting, one rejected.
    SyncResult r = SyncOutbox(outbox, store);
    EXPECT_EQ(r.error.text, "");
    EXPECT_EQ(r.sent, 3);
    EXPECT_EQ(r.waiting, 0);
    ASSERT_EQ(r.rejected.size(), 1u);
    EXPECT_EQ(r.rejected[0].record.id, records[1].id);
    EXPECT_EQ(store.order, (std::vector<std::string>{records[0].id, records[2].id, records[3].id}));
    // Set aside with the server's word, and never tried again.
    std::vector<RejectedRecord> rejected;
    // The rejected record is kept with the server's diagnostic and is gone from the outbox, so a
    // later pass neither rejects nor inserts it again.
    ASSERT_EQ(outbox.ReadRejected(rejected).text, "");
    ASSERT_EQ(rejected.size(), 1u);
    EXPECT_EQ(rejected[0].record.row.unit, "TOO-LONG");
    EXPECT_EQ(rejected[0].diagnostic, "[22001] value too long for type character varying(255)");
    EXPECT_EQ(ReadBytes(outbox.path()), "");
    const int inserts = store.inserts;
    EXPECT_EQ(SyncOutbox(outbox, store).rejected.size(), 0u);
    EXPECT_EQ(store.inserts, inserts);

    // A refusal of the store keeps the record, and the ones after it, in order.
    const WriteRecord later = Record("COM3");
    ASSERT_EQ(outbox.Append(later).text, "");
    // 42501 is a refusal of the store, so the pass stops with the later record still pending and
    // nothing rejected.
    store.openError = "[42501] permission denied for table tav_write";
    r = SyncOutbox(outbox, store);
    EXPECT_EQ(r.waiting, 1);
    EXPECT_TRUE(r.rejected.empty());
    OutboxState state;
    ASSERT_EQ(outbox.Read(state).text, "");
    ASSERT_EQ(state.pending.size(), 1u);
    EXPECT_EQ(state.pending[0].id, later.id);
}

// A record the database took counts as sent even when the outbox cannot say
// so afterwards (a full disk): the count is of what is stored.
TEST(SyncOutbox, ARecordStoredCountsAsSentWhenItsMarkerCannotBeWritten) {
    TempFolder folder;
    Outbox outbox(folder.file("outbox.txt"));
    ASSERT_EQ(outbox.Append(Record("COM2")).text, "");
    FakeStore store;
    // Swapping the outbox file for a directory after the insert makes writing the sent marker
    // fail; the record still counts in sent and stored, and the error says it is stored.
    store.afterInsert = [&] {
        std::filesystem::remove(outbox.path());
        std::filesystem::create_directory(outbox.path());
    };
    const SyncResult r = SyncOutbox(outbox, store);
    EXPECT_EQ(r.sent, 1);
    EXPECT_EQ(r.stored.size(), 1u);
    EXPECT_NE(r.error.text.find("the record is stored"), std::string::npos) << r.error.text;
}

// A caller branches on why a call failed, never on its words: the server's
// SQLSTATE, the connection, the driver manager and the local files each name
// their cause, and the words stay.
TEST(RecordsError, CallersTellTheCausesApart) {
    TempFolder folder;
    const std::string passwd = folder.file("passwd");
    WriteBytes(passwd, "root:x:0:0:root:/root:/bin/bash\n");
    const std::string dir = folder.file("a-folder");
    std::filesystem::create_directory(dir);
    Outbox outbox(folder.file("outbox.txt"));
    ASSERT_EQ(outbox.Append(Record("COM2")).text, "");
    FakeStore store;
    // The one record in this outbox stays pending because Open fails each time, so every call
    // reaches Open again with the new diagnostic.
    const auto passStoppedBy = [&](const char* diagnostic) {
        store.openError = diagnostic;
        return SyncOutbox(outbox, store).error;
    };
    // A separate store, so the refused unit set here does not touch the store the passes use; the
    // chained assignment gives the record and the store the same unit.
    FakeStore values;
    WriteRecord tooLong = Record("COM2");
    tooLong.row.unit = values.refusedUnit = "TOO-LONG";
    // An outbox whose path is a directory: both Append and a sync pass over it must report
    // FileAccess.
    Outbox folderOutbox(dir);
    const struct {
        const char* what;
        RecordsError error;
        RecordsFault fault;
    } cases[] = {
        {"nothing wrong", PrepareWriteLog(folder.file("writes.csv")), RecordsFault::None},
        {"server", passStoppedBy("[08001] could not connect to server"), RecordsFault::Unreachable},
        {"login", passStoppedBy("[28P01] password authentication failed"), RecordsFault::LoginRefused},
        {"right", passStoppedBy("[42501] permission denied for table tav_write"), RecordsFault::NoRight},
        {"table", passStoppedBy("[42P01] relation \"tav_write\" does not exist"), RecordsFault::Table},
        {"lock", passStoppedBy("[55P03] could not obtain lock"), RecordsFault::Refused},
        {"driver", passStoppedBy("[IM002] data source name not found"), RecordsFault::NoDriver},
        {"record", values.Insert(tooLong), RecordsFault::RecordRefused},
        {"connection file", ResolveRecordsConnection("@" + folder.file("none"), true, nullptr).error,
         RecordsFault::BadConnection},
        {"password typed", ResolveRecordsConnection("Driver=X;PWD=typed", true, nullptr).error,
         RecordsFault::PasswordOnCommandLine},
        {"outbox a folder", folderOutbox.Append(Record("COM2")), RecordsFault::FileAccess},
        {"pass over an outbox that is a folder", SyncOutbox(folderOutbox, store).error,
         RecordsFault::FileAccess},
        {"write log of another kind", PrepareWriteLog(passwd), RecordsFault::FileRefused},
#ifndef _WIN32
        {"write log through a link",
         [&] {
             // AppendWriteLogRow must refuse to write through a symbolic link; the check after the
             // loop confirms the linked file is unchanged.
             std::filesystem::create_symlink(passwd, folder.file("link.csv"));
             return AppendWriteLogRow(folder.file("link.csv"), Record("COM2").row);
         }(),
         RecordsFault::FileRefused},
        // The driver manager itself: no such DSN (IM002), a driver's library
        // that is not there (unixODBC says it as a warning only).
        {"no such DSN", MakeOdbcStore("DSN=tav-no-such-dsn", "", 1)->Open(), RecordsFault::NoDriver},
        {"no such driver", MakeOdbcStore("Driver=/nonexistent/tav-odbc.so", "", 1)->Open(),
         RecordsFault::NoDriver},
#endif
    };
    // Each case must name its fault, be true as a bool exactly when there is a fault, and carry
    // text exactly when there is a fault.
    for (const auto& c : cases) {
        EXPECT_EQ(int(c.error.fault), int(c.fault)) << c.what << ": " << c.error.text;
        EXPECT_EQ(bool(c.error), c.fault != RecordsFault::None) << c.what;
        EXPECT_EQ(c.error.text.empty(), c.fault == RecordsFault::None) << c.what;
    }
    // Neither PrepareWriteLog on a file of another kind nor the append through the link may change
    // the file's bytes.
    EXPECT_EQ(ReadBytes(passwd), "root:x:0:0:root:/root:/bin/bash\n");
}

// A process killed between a write's outbox line and its CSV row: the next
// pass adds the row once the write is old enough that its own process is gone,
// and never twice.
TEST(SyncOutbox, ACsvRowMissingAfterAKillIsAddedOnceByALaterPass) {
    // The same now goes to every pass, so a record's age is fixed rather than read from the clock.
    const auto now = std::chrono::system_clock::now();
    struct Case {
        const char* what;
        bool rowInLog;  // killed after the row, before its marker
        std::chrono::seconds age;
        int rowsAfter;
    };
    // A write that ended 300 s ago is old enough for a missing row to be added; at 5 s its own
    // process may still add it, so the pass leaves it out.
    const Case cases[] = {
        {"killed before the row", false, std::chrono::seconds(300), 1},
        {"killed after the row", true, std::chrono::seconds(300), 1},
        {"its process may still add it", false, std::chrono::seconds(5), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        Outbox outbox(folder.file("outbox.txt"));
        const std::string log = folder.file("writes.csv");
        WriteRecord record = Record("COM2");
        record.row.end = now - c.age;
        record.row.start = record.row.end - std::chrono::seconds(30);
        ASSERT_EQ(PrepareWriteLog(log).text, "");
        // Giving the log path to Append records that this write's CSV row is due.
        ASSERT_EQ(outbox.Append(record, log).text, "");
        if (c.rowInLog) {
            ASSERT_EQ(AppendWriteLogRow(log, record.row).text, "");
        }
        FakeStore store;
        // The first pass sends the one record and the second finds nothing to send; counting rows
        // afterwards shows neither pass added the row twice.
        for (int pass = 0; pass < 2; ++pass) {
            const SyncResult r = SyncOutbox(outbox, store, now);
            EXPECT_EQ(r.logError.text, "");
            EXPECT_EQ(r.sent + r.waiting, pass == 0 ? 1 : 0);
        }
        const std::string text = ReadBytes(log);
        std::size_t rows = 0;
        // Each search starts one past the last match, so every copy of the formatted row is
        // counted.
        for (std::size_t at = text.find(FormatWriteLogRow(record.row)); at != std::string::npos;
             at = text.find(FormatWriteLogRow(record.row), at + 1))
            ++rows;
        EXPECT_EQ(rows, std::size_t(c.rowsAfter));
        // Emptied only once no row is due any more.
        EXPECT_EQ(ReadBytes(outbox.path()).empty(), c.rowsAfter == 1);
    }
}

// What a write says of its record, by where the record is: never that a log
// has it when there is none.
TEST(KeepWrite, TheNoticeSaysWhereTheRecordAndTheRowAre) {
    struct Case {
        const char* what;
        bool outboxWritable;
        bool logGiven;
        bool databaseTakes;
        RecordStored stored;
        std::vector<std::string> said;  // in the notice; none: the notice is empty
    };
    const Case cases[] = {
        {"all well", true, true, true, RecordStored::Database, {}},
        {"database down", true, false, false, RecordStored::Outbox, {"waits in the outbox"}},
        {"outbox unusable, database takes it",
         false,
         false,
         true,
         RecordStored::Database,
         {"could not be kept in the outbox", "went straight to the database"}},
        {"outbox unusable, database down, a log",
         false,
         true,
         false,
         RecordStored::None,
         {"could not be kept in the outbox", "kept only in the write log"}},
        {"outbox unusable, database down, no log",
         false,
         false,
         false,
         RecordStored::None,
         {"kept nowhere", "unit SN-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder folder;
        const std::string outboxPath = folder.file("outbox.txt");
        // A directory at the outbox path makes the outbox unusable.
        if (!c.outboxWritable) std::filesystem::create_directory(outboxPath);
        const std::string log = c.logGiven ? folder.file("writes.csv") : std::string();
        // The factory builds a new FakeStore for each use; when the database is meant to be down,
        // its Open fails with a connection error.
        RecordsSender sender(Outbox(outboxPath), [&c] {
            auto store = std::make_unique<FakeStore>();
            if (!c.databaseTakes) store->openError = "[08001] could not connect to server";
            return store;
        });
        WriteLogRow row = Record("COM2").row;
        row.unit = "SN-1";
        const KeptWrite kept = KeepWrite(&sender, log, row);
        EXPECT_EQ(RecordStoredName(kept.stored), std::string(RecordStoredName(c.stored)));
        EXPECT_TRUE(IsRecordId(kept.recordId));
        EXPECT_EQ(kept.logError.text, "");
        EXPECT_EQ(kept.recordNotice.empty(), c.said.empty()) << kept.recordNotice;
        for (const std::string& text : c.said)
            EXPECT_NE(kept.recordNotice.find(text), std::string::npos) << kept.recordNotice;
        // With no log given, the notice must not claim that a write log holds the record.
        if (!c.logGiven) {
            EXPECT_EQ(kept.recordNotice.find("write log"), std::string::npos) << kept.recordNotice;
        }
        // The row is in the log, and the outbox knows it (nothing is due).
        if (c.logGiven) {
            EXPECT_NE(ReadBytes(log).find(FormatWriteLogRow(row)), std::string::npos);
        }
        OutboxState state;
        // No row is left due: KeepWrite appended the row to the log itself and the outbox knows
        // it.
        if (c.outboxWritable) {
            ASSERT_EQ(Outbox(outboxPath).Read(state).text, "");
            EXPECT_TRUE(state.logRowsDue.empty());
        }
    }
}

// The trace goes with its record, under the id its file names, through the
// outbox when the database is away, and reaches the database once.
TEST(KeepWrite, ATraceTravelsWithItsRecordUnderTheIdGivenAndArrivesOnce) {
    TempFolder folder;
    const std::string outboxPath = folder.file("outbox.txt");
    // store points at the latest FakeStore the factory built, and up decides whether that one can
    // connect.
    FakeStore* store = nullptr;
    bool up = false;
    RecordsSender sender(Outbox(outboxPath), [&] {
        auto fake = std::make_unique<FakeStore>();
        if (!up) fake->openError = "[08001] could not connect to server";
        store = fake.get();
        return fake;
    });
    WriteLogRow row = Record("COM2", 5, "Error : 05").row;
    row.trace = folder.file("traces/a.trace.txt");
    const std::string id = NewRecordId();
    const std::string trace = "# tav-trace: 1\n# record-id: " + id + "\n+0.000000 rx 5A\n";
    // With the database down, the record waits in the outbox under the id the caller gave,
    // carrying the trace along.
    KeptWrite kept = KeepWrite(&sender, {}, row, id, trace);
    EXPECT_EQ(kept.recordId, id);
    EXPECT_EQ(kept.stored, RecordStored::Outbox);
    up = true;
    // Now the store is up, so the pass inserts the record with its trace text and path; a second
    // pass inserts nothing, because the record is marked sent.
    const SyncResult sent = sender.Sync(std::chrono::seconds(5));
    EXPECT_EQ(sent.error.text, "");
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->rows.count(id), 1u);
    EXPECT_EQ(store->rows[id].trace, trace);
    EXPECT_EQ(store->rows[id].row.trace, row.trace);
    const int inserts = store->inserts;
    EXPECT_EQ(sender.Sync(std::chrono::seconds(5)).error.text, "");
    EXPECT_EQ(store->inserts, inserts);

    // A trace past the bound is cut at a line and says how long its file is.
    const std::string huge = std::string(kMaxRecordTraceBytes, 'x') + "\n";
    // The database is up, so this record is stored straight away; its trace, the header plus the
    // bound of x's, is over the bound and must come back at most 100 bytes longer than the bound,
    // with a cut line.
    kept = KeepWrite(&sender, {}, row, {}, "# tav-trace: 1\n" + huge);
    ASSERT_EQ(store->rows.count(kept.recordId), 1u);
    EXPECT_LE(store->rows[kept.recordId].trace.size(), kMaxRecordTraceBytes + 100);
    EXPECT_NE(store->rows[kept.recordId].trace.find("# cut: the trace's file holds"), std::string::npos);
}

TEST(RecordsSender, TheStationIsTheSettingsOrElseTheHost) {
    TempFolder folder;
    IniProfile settings(folder.file("TAV.ini"));
    settings.WriteString("Initialize", "RECORDS", "Driver=None");
    // Without STATION the sender's station is empty, and MakeWriteRecord without a station falls
    // back to the row's host, "bench-3".
    EXPECT_EQ(RecordsFromSettings(settings, folder.path(), folder.path())->station(), "");
    EXPECT_EQ(MakeWriteRecord(Record("COM2").row).station, "bench-3");
    settings.WriteString("Initialize", "STATION", "Line 2 bay 4");
    const auto sender = RecordsFromSettings(settings, folder.path(), folder.path());
    EXPECT_EQ(sender->station(), "Line 2 bay 4");
    EXPECT_EQ(MakeWriteRecord(Record("COM2").row, sender->station()).station, "Line 2 bay 4");
}

// A store whose insert waits until the test lets it go: a server that accepts and never answers.
struct Gate {
    // Shared by the test and the insert thread so it outlives the sender; released is read and
    // written under the mutex.
    std::mutex mutex;
    std::condition_variable open;
    bool released = false;
};

class HangingStore final : public RecordsStore {
  public:
    explicit HangingStore(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    RecordsError Open() override { return {}; }
    RecordsError Insert(const WriteRecord&) override {
        std::unique_lock<std::mutex> lock(m_gate->mutex);
        // Blocks until the test releases the gate, then fails as a timed-out driver would.
        m_gate->open.wait(lock, [&] { return m_gate->released; });
        return Diagnostic("[HYT00] timeout expired");
    }
    RecordsError Select(const RecordFilter&, std::vector<WriteRecord>&) override { return {}; }

  private:
    std::shared_ptr<Gate> m_gate;
};

TEST(RecordsSender, AWriteWaitsAtMostTheBoundAndItsRecordStaysInTheOutbox) {
    TempFolder folder;
    auto gate = std::make_shared<Gate>();
    {
        RecordsSender sender(Outbox(folder.file("outbox.txt")),
                             [gate] { return std::make_unique<HangingStore>(gate); });
        const WriteRecord r = Record("COM2");
        ASSERT_EQ(sender.Keep(r).text, "");
        const auto start = std::chrono::steady_clock::now();
        // Sync must give up after about 300 ms, unanswered, while the insert still blocks; busy
        // stays true and the record stays pending. The 1500 ms ceiling allows for scheduling
        // delay.
        const SyncResult result = sender.Sync(std::chrono::milliseconds(300));
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(result.answered);
        EXPECT_EQ(result.error.text, "the database did not answer within 0.3 s");
        EXPECT_GE(waited, std::chrono::milliseconds(300));
        EXPECT_LT(waited, std::chrono::milliseconds(1500));
        EXPECT_TRUE(sender.busy());
        EXPECT_NE(RecordNotice(result, sender.outbox()).find("waits in the outbox"), std::string::npos);
        OutboxState state;
        ASSERT_EQ(sender.outbox().Read(state).text, "");
        ASSERT_EQ(state.pending.size(), 1u);
    }
    // The sender is gone; its thread ends once the driver lets it go.
    std::lock_guard<std::mutex> lock(gate->mutex);
    // Released only after the sender is destroyed; the shared Gate keeps the mutex and condition
    // alive for the blocked thread, which notify_all then lets finish.
    gate->released = true;
    gate->open.notify_all();
}

TEST(RecordsConnection, PasswordsStayOffTheCommandLineAndOutOfEveryText) {
    // The key is matched case-insensitively, with spaces before '=' and a braced value; "Uid=pwd"
    // has pwd only as a value, so it holds no password.
    EXPECT_TRUE(HasPassword("Driver=X;Server=db;PWD=s3"));
    EXPECT_TRUE(HasPassword("Driver=X; password ={a;b}"));
    EXPECT_FALSE(HasPassword("Driver=X;Server=db;Uid=pwd"));
    // In a braced value "}}" stands for one '}', so "{s;3}}}" is masked whole; an unclosed brace
    // masks the rest and writes the key back in lower case.
    EXPECT_EQ(MaskPassword("Driver=X;PWD={s;3}}};Uid=u"), "Driver=X;PWD=***;Uid=u");
    EXPECT_EQ(MaskPassword("Driver=X;Password=abc"), "Driver=X;Password=***");
    EXPECT_EQ(MaskPassword("Driver=X;PWD={abc"), "Driver=X;pwd=***");
    EXPECT_EQ(MaskSecret("failed for s3cr3t at s3cr3t", "s3cr3t"), "failed for *** at ***");

    TempFolder folder;
    WriteBytes(folder.file("conn"), "Driver=PostgreSQL Unicode;Server=db;PWD=fromfile\r\n");
    struct Case {
        std::string value;
        bool fromCommandLine;
        const char* password;
        std::string text;  // what the driver gets; empty when refused or malformed
        bool refused;
    };
    // A bare name becomes DSN=; a given password is added in braces with '}' doubled, so "p}w"
    // gives {p}}w}; a password typed on the command line is refused, one from settings is kept and
    // the given one is not added; a connection file loses its CR LF; a missing file and an
    // unclosed brace are errors, not refusals.
    const Case cases[] = {
        {"Line7", true, nullptr, "DSN=Line7", false},
        {"Driver=X;Server=db", true, "p}w", "Driver=X;Server=db;PWD={p}}w}", false},
        {"Driver=X;Server=db;PWD=typed", true, nullptr, "", true},
        {"Driver=X;Server=db;PWD=fromsettings", false, "env", "Driver=X;Server=db;PWD=fromsettings", false},
        {"@" + folder.file("conn"), true, nullptr, "Driver=PostgreSQL Unicode;Server=db;PWD=fromfile", false},
        {"@" + folder.file("missing"), true, nullptr, "", false},
        {"Driver={X;Server=db", true, nullptr, "", false},
    };
    for (const Case& c : cases) {
        const RecordsConnection r = ResolveRecordsConnection(c.value, c.fromCommandLine, c.password);
        EXPECT_EQ(r.text, c.text) << c.value;
        EXPECT_EQ(r.error.fault == RecordsFault::PasswordOnCommandLine, c.refused) << c.value;
        // The error text is empty exactly when the driver gets a connection string.
        EXPECT_EQ(r.error.text.empty(), !c.text.empty()) << c.value;
        EXPECT_EQ(r.shown.find("typed"), std::string::npos);
        EXPECT_EQ(r.error.text.find("typed"), std::string::npos);
    }
}

TEST(RecordsReport, SummaryPutsTheWorstPortFirstWithItsMostFrequentError) {
    std::vector<WriteRecord> rows;
    for (int i = 0; i < 4; ++i) rows.push_back(Record("COM2"));
    // A cancelled write counts as one of COM2's 5 writes but not as a failure.
    rows.push_back(Record("COM2", 130, kWriteLogCancelled));  // the operator's, not the bay's
    rows.push_back(Record("COM3"));
    rows.push_back(Record("COM3", 5, "Error : 05\n03 Block Timeout Error 1."));
    rows.push_back(Record("COM3", 5, "Error : 05\n07 Block Timeout Error 1."));
    rows.push_back(Record("COM3", 4, "Error : 04\nNo answer."));
    // COM3 comes first with 3 failures in 4 writes, 75%; "Error : 05" appears twice, since only
    // the result's first line is compared, and beats "Error : 04" once.
    const auto summary = SummarisePorts(rows);
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0].port, "COM3");
    EXPECT_EQ(summary[0].writes, 4);
    EXPECT_EQ(summary[0].failures, 3);
    EXPECT_EQ(summary[0].commonError, "Error : 05 (2)");
    EXPECT_EQ(summary[1].port, "COM2");
    EXPECT_EQ(summary[1].writes, 5);
    EXPECT_EQ(summary[1].failures, 0);
    const std::string table = SummaryTable(summary);
    EXPECT_NE(table.find("bench-3  COM3  lc60   4       3       75%   Error : 05 (2)\n"), std::string::npos)
        << table;

    const std::string csv = RecordsCsv({rows[0]});
    // The CSV header is the write log's header plus id, station and tav_version, and its lines end
    // in CR LF.
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")), std::string(kWriteLogHeader) + ",id,station,tav_version");
    EXPECT_NE(RecordsJson({rows[6]}).find("\"result\": \"Error : 05\\n03 Block Timeout Error 1.\""),
              std::string::npos);
}

TEST(RecordsReport, SinceAndUntilTakeIsoDatesAndTimesOnly) {
    // Accepted: a date, minutes or seconds after T or a space, and Z or a two-digit hh:mm offset;
    // a one-digit hour, a short offset or anything trailing is rejected.
    for (const char* good : {"2026-12-17", "2026-12-17T08:00", "2026-12-17T08:00:05", "2026-12-17 08:00:05Z",
                             "2026-12-17T08:00:05+01:00"})
        EXPECT_TRUE(IsIsoDateOrTime(good)) << good;
    for (const char* bad : {"", "17.12.2026", "2026-12-17T8:00", "2026-12-17'; DROP TABLE tav_write;--",
                            "2026-12-17T08:00+1", "2026-12-17T08:00:05+01:00x"})
        EXPECT_FALSE(IsIsoDateOrTime(bad)) << bad;
}

}  // namespace
}  // namespace tav
