// Firmware signatures made by the real minisign program and checked by TAV:
// what is trusted, and every way a signature or a key file can be wrong.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "minisign_tool_posix.h"
#include "provenance/minisign.h"
#include "provenance/signature_check.h"
#include "provenance/trusted_keys.h"
#include "temp_folder.h"

namespace tav {
namespace {

using test::MinisignKeyPair;

// Standard base64 with '=' padding, the inverse of DecodeBase64, so an edited signature can be put
// back on its line. Bytes go in groups of three, and a short last group is padded. For example,
// the one byte 0x4D makes the group 0x4D0000: its top two 6-bit digits are 19 and 16, giving
// "TQ==".
std::string Base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        unsigned group = unsigned(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) group |= unsigned(std::uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) group |= unsigned(std::uint8_t(bytes[i + 2]));
        out += digits[group >> 18 & 63];
        out += digits[group >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[group >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[group & 63] : '=';
    }
    return out;
}

// Splits on '\n'. A trailing newline adds no empty last line, and empty text gives no lines at
// all. For example, "a\n\nb" gives "a", "", "b", and "a\n" gives just "a". When no newline is
// left, substr clamps the oversized length to the rest of the text.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t end = text.find('\n', from);
        lines.push_back(text.substr(from, end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return lines;
}

// Ends every line with '\n', so text that lacked a final newline gains one after SplitLines and
// JoinLines.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The signature line with its bytes changed by edit.
std::string EditSignatureBytes(const std::string& signatureFile, void (*edit)(std::string&)) {
    std::vector<std::string> lines = SplitLines(signatureFile);
    std::string bytes = *DecodeBase64(lines[1]);
    edit(bytes);
    lines[1] = Base64(bytes);
    return JoinLines(lines);
}

// The two key pairs are made once per suite by the real minisign program into one shared folder.
// Each test writes its firmware and signatures into its own m_dir.
class SignatureCheckTest : public ::testing::Test {
  protected:
    // The "release" key is the one tests trust. "other" is a second, separate key pair, used for
    // signatures by a key that is not trusted.
    static void SetUpTestSuite() {
        s_keys = new test::TempFolder;
        ASSERT_TRUE(test::MakeKeyPair(s_keys->path(), "release", s_release)) << "is minisign installed?";
        ASSERT_TRUE(test::MakeKeyPair(s_keys->path(), "other", s_other));
    }
    static void TearDownTestSuite() {
        delete s_keys;
        s_keys = nullptr;
    }

    // Writes the bytes into this test's folder and returns the full path, which Check then reads
    // back.
    std::string Firmware(const std::string& name, const std::string& bytes) {
        const std::string path = m_dir.file(name);
        test::WriteBytes(path, bytes);
        return path;
    }

    // The signature is looked for beside the file, at SignaturePathOf(file), so writing that path
    // changes what the next Check sees.
    SignatureCheck Check(const std::string& file, const TrustedKeys& keys) {
        return CheckSignature(test::ReadBytes(file), SignaturePathOf(file), keys);
    }

    // Trusts only the release public key file, with no key folders.
    TrustedKeys ReleaseKey() { return LoadTrustedKeys({}, {s_release.publicKey}); }

    // Static so the key pairs, made with an external program, outlive each test and are shared by
    // all of them.
    static test::TempFolder* s_keys;
    static MinisignKeyPair s_release;
    static MinisignKeyPair s_other;
    test::TempFolder m_dir;
};

test::TempFolder* SignatureCheckTest::s_keys = nullptr;
MinisignKeyPair SignatureCheckTest::s_release;
MinisignKeyPair SignatureCheckTest::s_other;

TEST_F(SignatureCheckTest, PrehashedAndLegacySignaturesOfATrustedKeyAreTrustedWithTheirKeyAndComment) {
    // Both signature kinds are made over the same 3003-byte file name. Each pass re-signs it,
    // replacing the previous signature.
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy" : "prehashed");
        const std::string file = Firmware("fw.tav", std::string(3000, '\x5A') + "end");
        ASSERT_TRUE(test::SignFile(m_dir.path(), s_release, file, "release 2.1\tline A", legacy));
        const SignatureCheck c = Check(file, ReleaseKey());
        EXPECT_EQ(c.status, SignatureStatus::Trusted) << c.reason;
        EXPECT_EQ(c.keyId, s_release.keyId);
        EXPECT_EQ(c.keyFile, s_release.publicKey);
        // The trusted comment, including its tab, must come back exactly as signed.
        EXPECT_EQ(c.comment, "release 2.1\tline A");
        // The state text shows only the base name of the key file.
        EXPECT_EQ(SignatureStateText(c), "Signed by key " + s_release.keyId + " (release.pub)");
    }
}

// Order matters here: the file starts with no signature, then gets another file's signature, then
// is re-signed by the other key, each step overwriting the last.
TEST_F(SignatureCheckTest, AFileIsNotTrustedWhenUnsignedAlteredOrSignedByAnotherKey) {
    const std::string file = Firmware("fw.tav", "firmware bytes");
    const std::string other = Firmware("other.tav", "another release");
    ASSERT_TRUE(test::SignFile(m_dir.path(), s_release, other, "other"));
    const std::string otherSignature = test::ReadBytes(SignaturePathOf(other));

    EXPECT_EQ(Check(file, ReleaseKey()).status, SignatureStatus::Unsigned);

    // Another file's signature beside it.
    test::WriteBytes(SignaturePathOf(file), otherSignature);
    SignatureCheck c = Check(file, ReleaseKey());
    EXPECT_EQ(c.status, SignatureStatus::Invalid);
    EXPECT_NE(c.reason.find("does not match"), std::string::npos) << c.reason;

    // Signed by a key that is not trusted; and with no key at all.
    ASSERT_TRUE(test::SignFile(m_dir.path(), s_other, file, "other key"));
    // A key ring without the other key and an empty key ring give the same result. The signer's
    // key ID is still reported, but its trusted comment is not shown.
    for (const TrustedKeys& keys : {ReleaseKey(), TrustedKeys{}}) {
        c = Check(file, keys);
        EXPECT_EQ(c.status, SignatureStatus::Untrusted);
        EXPECT_EQ(c.keyId, s_other.keyId);
        EXPECT_TRUE(c.comment.empty());
        EXPECT_NE(c.reason.find(s_other.keyId), std::string::npos) << c.reason;
    }
    // Trusting the other key as well makes it trusted.
    c = Check(file, LoadTrustedKeys({}, {s_release.publicKey, s_other.publicKey}));
    EXPECT_EQ(c.status, SignatureStatus::Trusted) << c.reason;
}

TEST_F(SignatureCheckTest, BrokenSignatureFilesAreNeverTrusted) {
    const std::string file = Firmware("fw.tav", "firmware bytes");
    ASSERT_TRUE(test::SignFile(m_dir.path(), s_release, file, "release 1"));
    const std::string good = test::ReadBytes(SignaturePathOf(file));
    std::vector<std::string> lines = SplitLines(good);
    // A minisign signature file holds four lines: untrusted comment, signature, trusted comment
    // and global signature.
    ASSERT_EQ(lines.size(), 4u);

    struct Case {
        const char* name;
        std::string signature;
        SignatureStatus status;
        const char* reason;
    };
    // Changes only the trusted comment line and keeps the original global signature, which now no
    // longer matches it.
    std::vector<std::string> altered = lines;
    altered[2] = "trusted comment: release 9";
    // The decoded signature begins with its algorithm and then the key ID, so changing b[0] breaks
    // the algorithm. Changing b[2] gives an unknown key, which is Untrusted rather than Invalid.
    // Changing b[20] falls in the signature proper.
    const Case cases[] = {
        {"truncated in its signature line", good.substr(0, good.find('\n') + 40), SignatureStatus::Invalid,
         "cannot be used"},
        {"without its global signature", JoinLines({lines[0], lines[1], lines[2]}), SignatureStatus::Invalid,
         "cannot be used"},
        {"wrong algorithm", EditSignatureBytes(good, [](std::string& b) { b[0] = 'X'; }),
         SignatureStatus::Invalid, "algorithm"},
        {"key ID of another key", EditSignatureBytes(good, [](std::string& b) { b[2] = char(b[2] ^ 0x55); }),
         SignatureStatus::Untrusted, "not a trusted key"},
        {"trusted comment altered", JoinLines(altered), SignatureStatus::Invalid, "trusted comment"},
        {"signature bytes altered", EditSignatureBytes(good, [](std::string& b) { b[20] = char(b[20] ^ 1); }),
         SignatureStatus::Invalid, "does not match"},
        {"huge", good + std::string(kMaxSignatureFileBytes, '\n'), SignatureStatus::Invalid, "too large"},
        {"binary", std::string("\x00\x01\xff\xfe", 4) + good, SignatureStatus::Invalid, "not text"},
        {"empty", "", SignatureStatus::Invalid, "cannot be used"},
    };
    // Every case overwrites the same signature path before checking.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        test::WriteBytes(SignaturePathOf(file), k.signature);
        const SignatureCheck c = Check(file, ReleaseKey());
        EXPECT_EQ(c.status, k.status);
        EXPECT_NE(c.reason.find(k.reason), std::string::npos) << c.reason;
        // No failed check may leak a trusted comment.
        EXPECT_TRUE(c.comment.empty());
    }
}

TEST_F(SignatureCheckTest, KeyFilesThatCannotBeUsedAreNamedAndIgnored) {
    const std::string folder = m_dir.file("trusted-keys");
    std::filesystem::create_directories(folder);
    const std::string pub = test::ReadBytes(s_release.publicKey);
    std::vector<std::string> lines = SplitLines(pub);
    test::WriteBytes(folder + "/junk.pub", "this is not a key\n\x01\x02\n");
    test::WriteBytes(folder + "/empty.pub", "");
    // Appends the key line a second time, so the file holds two keys.
    test::WriteBytes(folder + "/two-keys.pub", pub + lines[1] + "\n");
    test::WriteBytes(folder + "/release.pub", pub);
    test::WriteBytes(folder + "/notes.txt", "not a .pub file: never read");
    const TrustedKeys keys =
        LoadTrustedKeys({folder, m_dir.file("no-such-folder")}, {m_dir.file("missing.pub")});
    ASSERT_EQ(keys.keys.size(), 1u);
    EXPECT_EQ(KeyIdText(keys.keys[0].key.keyId), s_release.keyId);
    // Only these four are problems: the missing folder and the .txt file are not reported.
    ASSERT_EQ(keys.problems.size(), 4u);
    for (const char* named : {"junk.pub", "empty.pub", "two-keys.pub", "missing.pub"}) {
        bool found = false;
        for (const std::string& p : keys.problems) found = found || p.find(named) != std::string::npos;
        EXPECT_TRUE(found) << named;
    }
}

// The parser returns an empty optional for anything but the three names, including near misses and
// the empty string.
TEST(SignaturePolicyText, ParsesTheThreePoliciesInAnyCaseAndNothingElse) {
    EXPECT_EQ(ParseSignaturePolicy("require"), SignaturePolicy::Require);
    EXPECT_EQ(ParseSignaturePolicy("WARN"), SignaturePolicy::Warn);
    EXPECT_EQ(ParseSignaturePolicy("Off"), SignaturePolicy::Off);
    EXPECT_FALSE(ParseSignaturePolicy("required"));
    EXPECT_FALSE(ParseSignaturePolicy(""));
}

}  // namespace
}  // namespace tav
