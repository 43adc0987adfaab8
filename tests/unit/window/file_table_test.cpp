// The folder listing behind the file list: which files are taken, the date
// text, the text order and the quicksort whose order of equal keys decides
// which file counts as the newest.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "window/file_table.h"

namespace fs = std::filesystem;
using namespace tav;

namespace {

class TempFolder {
  public:
    TempFolder() {
        static int n = 0;
        // Each test runs in a process of its own, side by side with others:
        // the folder is named after the test.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = fs::temp_directory_path() / ("tav-file-table-" + std::string(test->test_suite_name()) + "-" +
                                              test->name() + "-" + std::to_string(++n));
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempFolder() { fs::remove_all(m_path); }
    void File(const std::string& name) const { std::ofstream(m_path / name) << "x"; }
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

std::vector<std::string> Names(const FileTable& t) {
    std::vector<std::string> out;
    for (const auto& e : t) out.push_back(e.name);
    return out;
}

// The definition of the procedure, kept apart from the code: records with a
// greater key than the pivot go before it when descending, records with a
// key less than or equal to it when ascending.
void ReferenceSort(FileTable& t, int lo, int hi, int desc) {
    if (lo >= hi) return;
    int p = lo;
    for (int k = lo + 1; k <= hi; ++k) {
        const int c = CompareText(t[k].date, t[lo].date);
        if ((c > 0) == (desc == 1)) std::swap(t[++p], t[k]);
    }
    std::swap(t[lo], t[p]);
    ReferenceSort(t, lo, p - 1, desc);
    ReferenceSort(t, p + 1, hi, desc);
}

}  // namespace

TEST(ScanFolder, TakesFirmwareFilesByModeAndRule) {
    TempFolder folder;
    for (const char* name :
         {"a.tav", ".tav", "A2.TAV", "x.hex", "Y.HEX", "y.txt", "tav", "b.tav.bak", "ab.Tav"})
        folder.File(name);
    folder.File(std::string(123, 'n') + ".tav");  // 127 characters: taken
    folder.File(std::string(124, 'm') + ".tav");  // 128 characters: passed over
    fs::create_directory(folder.path() / "dir.tav");

    struct Case {
        int mode;
        std::vector<std::string> names;
    };
    const std::vector<std::string> tav = {"a.tav", "A2.TAV", "ab.Tav", std::string(123, 'n') + ".tav"};
    std::vector<std::string> withHex = {"a.tav", "A2.TAV", "ab.Tav", std::string(123, 'n') + ".tav",
                                        "x.hex", "Y.HEX"};
    for (const Case& c : {Case{Normal, tav}, Case{Dump, tav}, Case{Manufacturing, withHex},
                          Case{Shipping, withHex}, Case{7, tav}}) {
        FileTable files;
        EXPECT_EQ(ScanFolder(folder.path(), c.mode, files), static_cast<int>(c.names.size())) << c.mode;
        EXPECT_EQ(Names(files), c.names) << c.mode;
    }
}

TEST(ScanFolder, MissingFolderAndLimit) {
    FileTable files = {{"old", "x"}};
    EXPECT_EQ(ScanFolder(fs::temp_directory_path() / "tav-no-such-folder-at-all", Normal, files), -1);
    EXPECT_TRUE(files.empty());

    TempFolder folder;
    for (int i = 0; i < 130; ++i) folder.File("f" + std::to_string(1000 + i) + ".tav");
    EXPECT_EQ(ScanFolder(folder.path(), Normal, files), 128);
    EXPECT_EQ(files.front().name, "f1000.tav");
    EXPECT_EQ(files.back().name, "f1127.tav");
    // Two scans of an unchanged folder give the same table.
    FileTable again;
    ScanFolder(folder.path(), Normal, again);
    EXPECT_EQ(files, again);
}

TEST(ScanFolder, DateTextIsLocalTime) {
    TempFolder folder;
    folder.File("d.tav");
    std::tm local{};
    local.tm_year = 2015 - 1900;
    local.tm_mon = 5;
    local.tm_mday = 2;
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 7;
    local.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
    fs::last_write_time(folder.path() / "d.tav", std::chrono::file_clock::from_sys(when));
    FileTable files;
    ASSERT_EQ(ScanFolder(folder.path(), Normal, files), 1);
    EXPECT_EQ(files[0].date, "2015/06/02  09:05:07");
    EXPECT_EQ(MakeDateText(999, 1, 2, 3, 4, 5), " 999/01/02  03:04:05");
}

TEST(CompareText, WordOrderWithCase) {
    EXPECT_LT(CompareText("a", "B"), 0);
    EXPECT_LT(CompareText("a", "A"), 0);
    EXPECT_LT(CompareText("A", "b"), 0);
    EXPECT_LT(CompareText("ab", "abc"), 0);
    EXPECT_EQ(CompareText("Same", "Same"), 0);
    EXPECT_LT(CompareText("2015/06/02  09:05:07", "2015/06/02  10:00:00"), 0);
    EXPECT_GT(CompareText("2016/01/01  00:00:00", "2015/12/31  23:59:59"), 0);
}

TEST(SortFileTable, FollowsTheProcedureOnEqualKeys) {
    // Many equal dates: which record leads is fixed by the procedure alone.
    std::mt19937 random(5);
    for (int round = 0; round < 200; ++round) {
        FileTable t;
        const int n = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < n; ++i)
            t.push_back(
                {"f" + std::to_string(i), "2020/01/0" + std::to_string(1 + random() % 3) + "  00:00:00"});
        for (int desc : {0, 1}) {
            FileTable a = t;
            FileTable b = t;
            SortFileTable(a, 0, n - 1, SortByDate, desc);
            ReferenceSort(b, 0, n - 1, desc);
            ASSERT_EQ(a, b) << "round " << round << " desc " << desc;
            for (int i = 1; i < n; ++i) {
                const int c = CompareText(a[i - 1].date, a[i].date);
                ASSERT_TRUE(desc ? c >= 0 : c <= 0);
            }
        }
    }
    // Two files of the same date: the first of them in folder order stays first.
    FileTable same = {{"a.tav", "2020/01/01  00:00:00"},
                      {"b.tav", "2020/01/01  00:00:00"},
                      {"c.tav", "2019/01/01  00:00:00"}};
    SortFileTable(same, 0, 2, SortByDate, 1);
    EXPECT_EQ(Names(same), (std::vector<std::string>{"a.tav", "b.tav", "c.tav"}));
    FileTable names = {{"b", ""}, {"A", ""}, {"a", ""}, {"C", ""}};
    SortFileTable(names, 0, 3, SortByName, 0);
    EXPECT_EQ(Names(names), (std::vector<std::string>{"a", "A", "b", "C"}));
}
