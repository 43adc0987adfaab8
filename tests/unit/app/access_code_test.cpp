// The access-code store: salted hashes in a file of their own, owner-only,
// checked with the hash's verify function.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/access_code_store.h"
#include "app/secure_wipe.h"
#include "temp_folder.h"

namespace tav {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

// Each test gets its own TempFolder, and every test is skipped when the store was built without
// hashing.
class AccessStore : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp stops the test body from running, which every test here needs
        // because Set and Verify both hash.
        if (!AccessCodeStore::HashingAvailable()) GTEST_SKIP() << "built without password hashing";
    }
    TempFolder m_folder;
};

TEST_F(AccessStore, StoresSaltedHashesNeverTheCode) {
    const std::string path = m_folder.file("TAV.access");
    AccessCodeStore store(path);
    // HashCost::Minimum keeps the tests fast. The same code is stored under two modes so that
    // their hashes can be compared.
    ASSERT_TRUE(store.Set(Manufacturing, "Right Code Mnf", AccessCodeStore::HashCost::Minimum));
    ASSERT_TRUE(store.Set(Dump, "Right Code Mnf", AccessCodeStore::HashCost::Minimum));

    const std::string text = ReadBytes(path);
    // Neither code, nor any part of it that starts with "Right Code", may appear in the file.
    EXPECT_EQ(text.find("Right Code"), std::string::npos);
#ifdef _WIN32
    const std::string scheme = "$tav-pbkdf2-sha256$";  // the system's PBKDF2 on Windows
#else
    const std::string scheme = "$argon2id$";
#endif
    // rfind from position 0 only matches at the start, so the file must begin with the
    // manufacturing line.
    EXPECT_EQ(text.rfind("manufacturing=" + scheme, 0), 0u);
    const size_t dumpLine = text.find("\ndump=" + scheme);
    // In the comparison below, dumpLine + 6 skips "\ndump=" (6 characters). The length text.size()
    // - dumpLine - 7 also leaves out the file's last character, the newline after the dump hash.
    ASSERT_NE(dumpLine, std::string::npos);
    // The same code gives two different hashes: each has its own salt.
    EXPECT_NE(text.substr(text.find('=') + 1, text.find('\n') - text.find('=') - 1),
              text.substr(dumpLine + 6, text.size() - dumpLine - 7));
#ifndef _WIN32  // Windows keeps the file to its owner with an access list instead
    // perms::all masks off the set-id and sticky bits, so only 0600 must remain.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

    AccessCodeStore loaded(path);
    ASSERT_TRUE(loaded.Load());
    // A new store that has only loaded the file must verify both codes. A change of case, a
    // missing last character or an empty code must fail.
    EXPECT_TRUE(loaded.Verify(Manufacturing, "Right Code Mnf"));
    EXPECT_TRUE(loaded.Verify(Dump, "Right Code Mnf"));
    EXPECT_FALSE(loaded.Verify(Manufacturing, "right code mnf"));
    EXPECT_FALSE(loaded.Verify(Manufacturing, "Right Code Mn"));
    EXPECT_FALSE(loaded.Verify(Manufacturing, ""));
    // Shipping has no stored code, so a correct code for another mode does not verify for it.
    EXPECT_FALSE(loaded.Verify(Shipping, "Right Code Mnf"));
}

TEST_F(AccessStore, SettingOneModeKeepsTheOther) {
    const std::string path = m_folder.file("TAV.access");
    AccessCodeStore first(path);
    ASSERT_TRUE(first.Set(Dump, "Dump Code", AccessCodeStore::HashCost::Minimum));
    AccessCodeStore second(path);
    // The second store loads the file before it sets a code, and the dump code written by the
    // first store must still verify afterwards.
    ASSERT_TRUE(second.Load());
    ASSERT_TRUE(second.Set(Manufacturing, "Mnf Code", AccessCodeStore::HashCost::Minimum));
    // Setting the same mode twice leaves only the latest code valid.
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
    // An empty code and the Shipping and Normal modes are refused, and the file is not created.
    EXPECT_FALSE(store.Set(Dump, ""));
    EXPECT_FALSE(store.Set(Shipping, "code"));
    EXPECT_FALSE(store.Set(Normal, "code"));
    EXPECT_FALSE(std::filesystem::exists(path));

    // CRLF endings and a line without '=' do not make Load fail. A value that is not a hash still
    // counts as a code but never verifies, and an empty value counts as no code.
    WriteBytes(path, "dump=not a hash\r\nmanufacturing=\r\nshipping=$argon2id$x\r\ngarbage\r\n");
    ASSERT_TRUE(store.Load());
    EXPECT_TRUE(store.HasCode(Dump));
    EXPECT_FALSE(store.HasCode(Manufacturing));
    EXPECT_FALSE(store.Verify(Dump, "not a hash"));

    // A file that cannot be read leaves the store empty.
    AccessCodeStore folderInstead(m_folder.path());
    // A folder in place of the file makes Load fail.
    EXPECT_FALSE(folderInstead.Load());
    EXPECT_FALSE(folderInstead.HasCode(Dump));
}

// When the folder is writable, the path is the file in that folder, whether the file exists yet or
// not.
TEST_F(AccessStore, FileBesideTheProgramComesFirst) {
    EXPECT_EQ(AccessCodeFilePath(m_folder.path()), m_folder.file("TAV.access"));  // writable folder
    WriteBytes(m_folder.file("TAV.access"), "");
    EXPECT_EQ(AccessCodeFilePath(m_folder.path()), m_folder.file("TAV.access"));
}

TEST(SecureWipe, ClearsTheWholeBuffer) {
    // The text is longer than a string's inline buffer, so its capacity is a real heap allocation.
    std::string secret = "a secret that is long enough to live on the heap";
    const char* buffer = secret.data();
    const size_t capacity = secret.capacity();
    // The string ends empty but keeps its buffer, so reading through buffer afterwards stays
    // inside that allocation.
    SecureWipe(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(secret.data(), buffer);  // same buffer, now zeroed
    // Every byte up to capacity is checked, not just the bytes of the old text.
    for (size_t i = 0; i < capacity; ++i) ASSERT_EQ(buffer[i], '\0') << i;
}

}  // namespace
}  // namespace tav
