// Replacing a file as a whole: the old file survives a failed write, and the
// file's permissions and links are kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/file_replace.h"
#include "settings/profile.h"
#include "temp_folder.h"

namespace tav {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// Counts the folder's entries, to show that no temporary file was left beside the target.
size_t EntriesIn(const std::string& folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

// While alive, files of this process cannot grow beyond `bytes`: a write past
// it fails as on a full disk.
class FileSizeLimit {
  public:
    // Only the soft limit is lowered. SIGXFSZ is ignored, so a write past the limit fails with an
    // error instead of killing the test process.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = m_saved;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the saved limit and handler, so the limit lasts only for the block it is created
    // in.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        ::signal(SIGXFSZ, m_savedHandler);
    }

  private:
    struct rlimit m_saved {};
    sighandler_t m_savedHandler;
};

TEST(WriteFileAtomically, FailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
    TempFolder folder;
    const std::string path = folder.file("TAV.ini");
    const std::string old = "[Initialize]\r\nCOM_PORT=5\r\n";
    WriteBytes(path, old);
    {
        // The old file is 26 bytes. The writes below are 4096 bytes, far past the limit of 64.
        FileSizeLimit limit(64);
        EXPECT_FALSE(WriteFileAtomically(path, std::string(4096, 'x')));
        // IniProfile::WriteString must report the failure too.
        IniProfile profile(path);
        EXPECT_FALSE(profile.WriteString("Initialize", "CURRENT_DIR", std::string(4096, 'd')));
    }
    // After the limit is lifted, the old bytes are still there and the folder holds only that
    // file.
    EXPECT_EQ(ReadBytes(path), old);
    EXPECT_EQ(EntriesIn(folder.path()), 1u);
}

TEST(WriteFileAtomically, KeepsPermissionsAndWritesThroughALink) {
    TempFolder folder;
    const std::string real = folder.file("real.ini");
    const std::string link = folder.file("TAV.ini");
    WriteBytes(real, "old");
    ::chmod(real.c_str(), 0640);
    std::filesystem::create_symlink(real, link);

    // Writing through the link replaces the content of real.ini, keeps the link a link, and keeps
    // mode 0640.
    ASSERT_TRUE(WriteFileAtomically(link, "new"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadBytes(real), "new");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const std::string secret = folder.file("TAV.access");
    WriteBytes(secret, "old");
    ::chmod(secret.c_str(), 0644);
    // OwnerOnly narrows an existing 0644 file to 0600.
    ASSERT_TRUE(WriteFileAtomically(secret, "new", FileAccess::OwnerOnly));
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The three entries are real.ini, the link and TAV.access, so no temporary file is left.
    EXPECT_EQ(EntriesIn(folder.path()), 3u);
}

TEST(WriteFileAtomically, MissingFolderFails) {
    TempFolder folder;
    EXPECT_FALSE(WriteFileAtomically(folder.file("no/such/TAV.ini"), "x"));
}

}  // namespace
}  // namespace tav
