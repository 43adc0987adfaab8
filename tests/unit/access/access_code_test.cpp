// The access-code store: salted hashes in a file of their own, owner-only,
// checked with the hash's verify function.
#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#endif

#include "access/access_code_store.h"
#include "access/secure_wipe.h"
#include "app/path_join.h"
#include "settings/settings.h"
#include "temp_folder.h"

namespace tav {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

class AccessStore : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!AccessCodeStore::HashingAvailable()) GTEST_SKIP() << "built without password hashing";
    }
    TempFolder m_folder;
};

TEST_F(AccessStore, StoresSaltedHashesNeverTheCode) {
    const std::string path = m_folder.file("TAV.access");
    AccessCodeStore store(path);
    ASSERT_TRUE(store.Set(Manufacturing, "Right Code Mnf", AccessCodeStore::HashCost::Minimum));
    ASSERT_TRUE(store.Set(Dump, "Right Code Mnf", AccessCodeStore::HashCost::Minimum));

    const std::string text = ReadBytes(path);
    EXPECT_EQ(text.find("Right Code"), std::string::npos);
#ifdef _WIN32
    const std::string scheme = "$tav-pbkdf2-sha256$";  // the system's PBKDF2 on Windows
#else
    const std::string scheme = "$argon2id$";
#endif
    EXPECT_EQ(text.rfind("manufacturing=" + scheme, 0), 0u);
    const size_t dumpLine = text.find("\ndump=" + scheme);
    ASSERT_NE(dumpLine, std::string::npos);
    // The same code gives two different hashes: each has its own salt.
    EXPECT_NE(text.substr(text.find('=') + 1, text.find('\n') - text.find('=') - 1),
              text.substr(dumpLine + 6, text.size() - dumpLine - 7));

    AccessCodeStore loaded(path);
    ASSERT_TRUE(loaded.Load());
    EXPECT_TRUE(loaded.Verify(Manufacturing, "Right Code Mnf"));
    EXPECT_TRUE(loaded.Verify(Dump, "Right Code Mnf"));
    EXPECT_FALSE(loaded.Verify(Manufacturing, "right code mnf"));
    EXPECT_FALSE(loaded.Verify(Manufacturing, "Right Code Mn"));
    EXPECT_FALSE(loaded.Verify(Manufacturing, ""));
    EXPECT_FALSE(loaded.Verify(Shipping, "Right Code Mnf"));
}

TEST_F(AccessStore, SettingOneModeKeepsTheOther) {
    const std::string path = m_folder.file("TAV.access");
    AccessCodeStore first(path);
    ASSERT_TRUE(first.Set(Dump, "Dump Code", AccessCodeStore::HashCost::Minimum));
    AccessCodeStore second(path);
    ASSERT_TRUE(second.Load());
    ASSERT_TRUE(second.Set(Manufacturing, "Mnf Code", AccessCodeStore::HashCost::Minimum));
    ASSERT_TRUE(second.Set(Manufacturing, "New Mnf Code", AccessCodeStore::HashCost::Minimum));

    AccessCodeStore loaded(path);
    ASSERT_TRUE(loaded.Load());
    EXPECT_TRUE(loaded.Verify(Dump, "Dump Code"));
    EXPECT_TRUE(loaded.Verify(Manufacturing, "New Mnf Code"));
    EXPECT_FALSE(loaded.Verify(Manufacturing, "Mnf Code"));
}

TEST_F(AccessStore, RefusesEmptyCodesUnguardedModesAndDamagedLines) {
    const std::string path = m_folder.file("TAV.access");
    AccessCodeStore store(path);
    EXPECT_FALSE(store.Set(Dump, ""));
    EXPECT_FALSE(store.Set(Shipping, "code"));
    EXPECT_FALSE(store.Set(Normal, "code"));
    EXPECT_FALSE(std::filesystem::exists(path));

    WriteBytes(path, "dump=not a hash\r\nmanufacturing=\r\nshipping=$argon2id$x\r\ngarbage\r\n");
    ASSERT_TRUE(store.Load());
    EXPECT_TRUE(store.HasCode(Dump));
    EXPECT_FALSE(store.HasCode(Manufacturing));
    EXPECT_FALSE(store.Verify(Dump, "not a hash"));

    // A file that cannot be read leaves the store empty.
    AccessCodeStore folderInstead(m_folder.path());
    EXPECT_FALSE(folderInstead.Load());
    EXPECT_FALSE(folderInstead.HasCode(Dump));
}

#ifndef _WIN32
// The hashes are made to be checked by every user of the program: a shared
// file already there (beside the program) keeps the permissions its
// installer gave it, whatever the umask of whoever stores a code. A new file
// beside a program folder its user may write, like one in the user's own
// configuration folder, is readable by its owner only.
TEST_F(AccessStore, FileIsReadableByItsUsers) {
    namespace fs = std::filesystem;
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = oldXdg ? oldXdg : "";
    ::setenv("XDG_CONFIG_HOME", m_folder.file("config").c_str(), 1);
    const std::string own = JoinPath(UserConfigFolder(), "TAV.access");
    ASSERT_TRUE(EnsureFolder(UserConfigFolder()));
    const std::string shared = m_folder.file("shared/TAV.access");
    fs::create_directories(m_folder.file("shared"));
    test::WriteBytes(shared, "");
    fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    const struct {
        std::string path;
        fs::perms expected;
    } cases[] = {
        {shared,
         fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read},
        {m_folder.file("TAV.access"), fs::perms::owner_read | fs::perms::owner_write},
        {own, fs::perms::owner_read | fs::perms::owner_write},
    };
    const mode_t oldMask = ::umask(077);
    for (const mode_t mask : {mode_t(077), mode_t(0)}) {
        ::umask(mask);
        for (const auto& c : cases) {
            if (c.path != shared) fs::remove(c.path);  // made anew each time
            AccessCodeStore store(c.path);
            ASSERT_TRUE(store.Set(Dump, "Dump Code", AccessCodeStore::HashCost::Minimum)) << c.path;
            EXPECT_EQ(fs::status(c.path).permissions() & fs::perms::all, c.expected)
                << c.path << " umask " << mask;
        }
    }
    ::umask(oldMask);
    if (oldXdg)
        ::setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// A file that cannot be read says why (a folder here, since root reads
// every file).
TEST_F(AccessStore, UnreadableFileGivesTheReason) {
    AccessCodeStore store(m_folder.path());
    EXPECT_FALSE(store.Load());
    EXPECT_EQ(store.loadError(), std::make_error_code(std::errc::is_a_directory).message());
    const std::string path = m_folder.file("TAV.access");
    WriteBytes(path, "dump=$argon2id$x\n");
    if (::geteuid() != 0) {
        ::chmod(path.c_str(), 0);
        AccessCodeStore locked(path);
        EXPECT_FALSE(locked.Load());
        EXPECT_EQ(locked.loadError(), std::make_error_code(std::errc::permission_denied).message());
        EXPECT_FALSE(locked.HasCode(Dump));
    }
    AccessCodeStore missing(m_folder.file("none"));
    EXPECT_TRUE(missing.Load());
    EXPECT_EQ(missing.loadError(), "");
}
#endif

TEST_F(AccessStore, FileBesideTheProgramComesFirst) {
    EXPECT_EQ(AccessCodeFilePath(m_folder.path()), m_folder.file("TAV.access"));  // writable folder
    WriteBytes(m_folder.file("TAV.access"), "");
    EXPECT_EQ(AccessCodeFilePath(m_folder.path()), m_folder.file("TAV.access"));
}

TEST(SecureWipe, ClearsTheWholeBuffer) {
    std::string secret = "a secret that is long enough to live on the heap";
    const char* buffer = secret.data();
    const size_t capacity = secret.capacity();
    SecureWipe(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.data(), buffer);  // same buffer, now zeroed
    for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;
}

}  // namespace
}  // namespace tav
