// What the records read from files and give back as text: a password kept
// where every user can read it is warned of, and what the database holds is
// exported with its control characters escaped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "records/connection.h"
#include "records/records_report.h"
#include "temp_folder.h"

namespace tav {
namespace {

TEST(RecordsSecrets, PasswordInAFileEveryUserCanReadIsWarnedOf) {
    test::TempFolder folder;
    const std::string withPassword = folder.file("conn");
    const std::string withoutPassword = folder.file("conn-dsn");
    const std::string settings = folder.file("TAV.ini");
    test::WriteBytes(withPassword, "Driver=PostgreSQL Unicode;Server=db;UID=tav;PWD=s3cr3t\n");
    test::WriteBytes(withoutPassword, "DSN=Line7\n");
    test::WriteBytes(settings, "[Initialize]\nRECORDS=Driver=X;PWD=s3cr3t\n");
    const struct {
        std::string value;
        std::string settingsFile;  // where the value came from; empty: the command line
        mode_t mode;               // of the file holding the password
        const char* says;          // nullptr: nothing to say
    } cases[] = {
        {"@" + withPassword, "", 0644, "chmod 600 "},
        {"@" + withPassword, "", 0640, nullptr},
        {"@" + withPassword, "", 0600, nullptr},
        {"@" + withoutPassword, "", 0644, nullptr},
        {"Driver=X;PWD=s3cr3t", settings, 0644, "RECORDS=...PWD="},
        {"Driver=X;PWD=s3cr3t", settings, 0600, nullptr},
        {"DSN=Line7", settings, 0644, nullptr},
    };
    for (const auto& c : cases) {
        for (const std::string& file : {withPassword, withoutPassword, settings})
            ::chmod(file.c_str(), c.mode);
        const std::string warning = ExposedPasswordWarning(c.value, c.settingsFile);
        if (c.says) {
            EXPECT_NE(warning.find(c.says), std::string::npos) << c.value << ": " << warning;
            EXPECT_EQ(warning.find("s3cr3t"), std::string::npos) << warning;
        } else {
            EXPECT_EQ(warning, "") << c.value << " " << std::oct << c.mode;
        }
    }
}

TEST(RecordsReport, ExportShowsControlCharactersEscaped) {
    WriteRecord r;
    r.id = "0b5c6a3e-1f2d-4c5b-8a9e-0123456789ab";
    r.row.productName = "RM310\x1b]0;owned\x07";
    r.row.unit = "SN\b4471";
    r.station = "bench\x1b[2J";
    const std::string csv = RecordsCsv({r});
    EXPECT_EQ(csv.find_first_of(std::string("\x1b\x07\b", 3)), std::string::npos) << csv;
    EXPECT_NE(csv.find("RM310\\x1B]0;owned\\x07"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",bench\\x1B[2J,"), std::string::npos) << csv;

    PortSummary s;
    s.station = "bench\x1b[2J";
    s.port = "COM3";
    s.commonError = "Error : 05\x07 (2)";
    const std::string table = SummaryTable({s});
    EXPECT_EQ(table.find_first_of(std::string("\x1b\x07", 2)), std::string::npos) << table;
}

}  // namespace
}  // namespace tav
