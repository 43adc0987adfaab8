// Signed firmware end to end: real keys and signatures made by minisign,
// tav-cli write and verify against radio-sim. A file that is not trusted
// under --signature require never reaches the radio: no byte, no prompt.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "json_check.h"
#include "minisign_tool_posix.h"

namespace tav::e2e {
namespace {

namespace fs = std::filesystem;

// The radio code each test container is made for, spaces included; it reaches MakeContainer
// through Container.
constexpr const char* kRadioCode = " RM310 PORTABLE ";
// Text tav-cli prints when it reaches the radio prompt; a refused write must not print it.
constexpr const char* kPrompt = "Swith Radio ON";

// Each test gets its own temporary folder, its own tav-cli, a release and a stranger minisign key
// pair, and an environment that points XDG_CONFIG_HOME into that folder. Trusted-key lookups
// therefore see only what a test puts there.
class ProvenanceE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty path means the temporary folder could not be made, and nothing below can work
        // without it.
        ASSERT_FALSE(m_dir.path().empty());
        // A private tav-cli: its settings folder is this test's.
        m_cli = m_dir / "tav-cli";
        std::error_code ec;
        // A hard link is tried first. When it fails, ec holds the error and a copy is made
        // instead; the copy resets ec, so the assert sees only the copy's outcome.
        fs::create_hard_link(CliPath(), m_cli, ec);
        if (ec) fs::copy_file(CliPath(), m_cli, ec);
        ASSERT_FALSE(ec) << ec.message();
        // Key creation needs the minisign tool, so the message names it as the likely cause of
        // failure.
        ASSERT_TRUE(test::MakeKeyPair(m_dir.path(), "release", m_release)) << "is minisign installed?";
        ASSERT_TRUE(test::MakeKeyPair(m_dir.path(), "stranger", m_stranger));
    }

    // Builds a four-block hex from seed and packs it for kRadioCode; each call in these tests
    // passes a different seed.
    std::string Container(int seed) {
        return MakeContainer(m_dir, m_cli, MakeHex(m_dir, 4, seed), kRadioCode);
    }

    // Every run gets empty input and m_env, so tav-cli reads its settings from this test's config
    // folder.
    CliResult Cli(const std::vector<std::string>& args) { return RunCli(m_dir, m_cli, args, "", m_env); }

    // A write that must not touch the radio: refused with 65 before the port opens.
    void ExpectRefusedBeforeThePort(const std::string& file, const std::vector<std::string>& extra,
                                    const std::string& reason) {
        // ++m_sims gives each call a distinct name (refused1, refused2 and so on), so several
        // refusals in one test do not share one simulator name.
        RadioSim sim(m_dir, "refused" + std::to_string(++m_sims));
        ASSERT_TRUE(sim.Start({}));
        std::vector<std::string> args{"write", file, "--port", sim.device(), "--signature", "require"};
        args.insert(args.end(), extra.begin(), extra.end());
        const CliResult r = Cli(args);
        EXPECT_EQ(r.status, 65) << r.out << r.err;
        EXPECT_NE(r.out.find(reason), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find(kPrompt), std::string::npos) << r.out;
        // The simulator is stopped before its events are read. No synced event and no
        // product-request show that the write never talked to the radio.
        sim.Stop();
        EXPECT_EQ(sim.CountEvents("synced"), 0) << sim.Events();
        EXPECT_EQ(sim.Events().find("product-request"), std::string::npos) << sim.Events();
    }

    TempDir m_dir;
    std::string m_cli;
    test::MinisignKeyPair m_release;
    test::MinisignKeyPair m_stranger;
    // m_dir is declared before this member, so it is built first; moving this line above m_dir
    // would read a folder not yet built.
    std::vector<std::string> m_env{"XDG_CONFIG_HOME=" + (m_dir / "config")};
    // Counts the simulators ExpectRefusedBeforeThePort has started, for their names.
    int m_sims = 0;
};

TEST_F(ProvenanceE2E, RequireWritesOnlyAFileATrustedKeySignedAndSaysWhichKeyEverywhere) {
    const std::string signedFile = Container(1);
    ASSERT_TRUE(test::SignFile(m_dir.path(), m_release, signedFile, "release 3.1"));

    RadioSim sim(m_dir);
    ASSERT_TRUE(sim.Start({}));
    const std::string log = m_dir / "writes.csv";
    const CliResult r = Cli({"write", signedFile, "--port", sim.device(), "--signature", "require",
                             "--trusted-key", m_release.publicKey, "--log", log, "--json"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Only the first line of stdout is parsed as the object, since Parse refuses any text after
    // one value.
    const auto json = JsonReader::Parse(r.out.substr(0, r.out.find('\n')));
    ASSERT_TRUE(json) << r.out;
    EXPECT_EQ((*json)["signature"]["status"].text, "trusted");
    EXPECT_EQ((*json)["signature"]["keyId"].text, m_release.keyId);
    EXPECT_EQ((*json)["signature"]["comment"].text, "release 3.1");
    const auto rows = ParseCsv(ReadFile(log));
    // Two rows: the header and this one write. Columns 18 and 19 hold the signature status and the
    // key id.
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_GE(rows[0].size(), 20u);
    EXPECT_EQ(rows[0][18], "signature");
    EXPECT_EQ(rows[0][19], "key_id");
    EXPECT_EQ(rows[1][18], "trusted");
    EXPECT_EQ(rows[1][19], m_release.keyId);
    sim.Stop();

    // Each file that is not trusted is refused with its reason.
    const std::string unsignedFile = Container(2);
    const std::string borrowed = Container(3);
    // borrowed gets signedFile's valid signature beside different content, so the signature cannot
    // match it.
    fs::copy_file(signedFile + ".minisig", borrowed + ".minisig");
    const std::string strangers = Container(4);
    // A good signature, but by a key not passed as trusted, so the refusal names the stranger's
    // key id.
    ASSERT_TRUE(test::SignFile(m_dir.path(), m_stranger, strangers, "not ours"));
    const std::vector<std::string> key{"--trusted-key", m_release.publicKey};
    ExpectRefusedBeforeThePort(unsignedFile, key, "not signed");
    ExpectRefusedBeforeThePort(borrowed, key, "does not match");
    ExpectRefusedBeforeThePort(strangers, key, "signed by key " + m_stranger.keyId);
}

TEST_F(ProvenanceE2E, TheUsersKeyFolderIsTrustedAndWarnWritesAnUnsignedFileSayingSo) {
    // The folder tav/trusted-keys sits under XDG_CONFIG_HOME, which m_env points at m_dir/config.
    // No --trusted-key is passed below, so only this folder can make the file trusted.
    const std::string folder = m_dir / "config/tav/trusted-keys";
    fs::create_directories(folder);
    fs::copy_file(m_release.publicKey, folder + "/release.pub");
    // A key file cut short, to be named and skipped without rejecting the rest of the folder.
    WriteFile(folder + "/broken.pub", "untrusted comment: cut short\nRWQ\n");
    const std::string signedFile = Container(5);
    ASSERT_TRUE(test::SignFile(m_dir.path(), m_release, signedFile, "from the folder"));
    const std::string unsignedFile = Container(6);

    RadioSim sim(m_dir);
    // Two sessions with an off gap of 300 between them, so this one simulator serves both writes
    // below.
    ASSERT_TRUE(sim.Start({"--sessions", "2", "--off-gap", "300"}));
    CliResult r = Cli({"write", signedFile, "--port", sim.device(), "--signature", "require", "--json"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // keyId is found as text in the JSON output rather than through JsonReader.
    EXPECT_NE(r.out.find("\"keyId\": \"" + m_release.keyId + "\""), std::string::npos) << r.out;
    // The broken key file is named and left out; the good one still counts.
    EXPECT_NE(r.err.find("broken.pub is ignored"), std::string::npos) << r.err;

    r = Cli({"write", unsignedFile, "--port", sim.device()});  // warn is the default
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("Warning: the firmware file is not trusted: the file is not signed"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("Writing Complete."), std::string::npos) << r.out;
}

TEST_F(ProvenanceE2E, VerifyNamesTheKeyAndCommentOrTheReasonWithItsExitStatus) {
    const std::string signedFile = Container(7);
    ASSERT_TRUE(test::SignFile(m_dir.path(), m_release, signedFile, "release 4"));
    const std::string key = m_release.publicKey;

    CliResult r = Cli({"verify", signedFile, "--trusted-key", key});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The key file line echoes the path exactly as passed to --trusted-key.
    EXPECT_EQ(r.out, "Signature: trusted\nKey ID: " + m_release.keyId + "\nKey file: " + key +
                         "\nTrusted comment: release 4\n");

    r = Cli({"verify", signedFile, "--json"});  // the key is not trusted without it
    // An untrusted signature gives exit status 1, while keyId still names the signer.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const auto json = JsonReader::Parse(r.out);
    ASSERT_TRUE(json) << r.out;
    EXPECT_EQ((*json)["status"].text, "untrusted");
    EXPECT_EQ((*json)["keyId"].text, m_release.keyId);
    // operator[] also returns Null for an absent member, so this check holds whether comment is
    // null or left out.
    EXPECT_EQ((*json)["comment"].kind, Json::Null);

    // An unsigned container also exits 1, even with the key given.
    r = Cli({"verify", Container(8), "--trusted-key", key});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Signature: unsigned"), std::string::npos) << r.out;

    r = Cli({"verify", m_dir / "no-such.tav"});
    // A file that does not exist gives 66, unlike the 1 of an untrusted or unsigned file.
    EXPECT_EQ(r.status, 66) << r.out << r.err;
}

}  // namespace
}  // namespace tav::e2e
