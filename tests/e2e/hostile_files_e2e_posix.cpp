// What tav-cli makes of files and devices put in its way: terminal controls in
// a firmware header, a port's name file or a USB adapter's strings are shown
// escaped; a log path that is a link or a file of another kind is refused
// before any radio is touched; a file no radio can hold is refused by its
// size at once; a password in a file every user can read is warned of.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "e2e_support.h"

namespace tav::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kControls = "\x1b\x07\x08\r";

TEST(HostileFilesE2E, TerminalControlsFromFilesAndDevicesAreShownEscaped) {
    TempDir dir;
    const std::string hex = MakeHex(dir, 1, 5), tav = dir / "fw.tav";
    ASSERT_EQ(RunCli(dir, CliPath(),
                     {"pack", "--hex", hex, "--out", tav, "--product-name", "RM310\x1b]0;owned\x07",
                      "--firm-version", "1.00\x1b[2J"})
                  .status,
              0);
    const CliResult info = RunCli(dir, CliPath(), {"info", tav});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out.find_first_of(kControls), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("** [PRODUCT NAME   ] RM310\\x1B]0;owned\\x07 "), std::string::npos) << info.out;

    // A radio on COM7 behind an emulated USB adapter whose strings carry controls,
    // and a hand-made link COM5 whose name file does.
    const std::vector<std::string> env{"TAV_PORTS_DIR=" + (dir / "ports"), "TAV_SYSFS_ROOT=" + (dir / "sys")};
    RadioSim sim(dir);
    ASSERT_TRUE(sim.Start(
        {"--register", "7", "--cable", "lc60", "--adapter-latency", "16", "--sysfs", dir / "sys"}, env))
        << sim.Errors();
    int strings = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "sys")) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && (name == "product" || name == "manufacturer")) {
            std::ofstream(entry.path()) << "Cable\x1b]0;owned\x07\r\n";
            ++strings;
        }
    }
    ASSERT_GT(strings, 0);
    fs::create_symlink("/dev/null", dir / "ports/com5");
    std::ofstream(dir / "ports/com5.name") << "LC-60\x1b[2J\rCOM1 forged\n";

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"ports"}, {"ports", "--details"}, {"cable", "--port", "COM7"}}) {
        const CliResult r = RunCli(dir, CliPath(), args, "", env);
        EXPECT_EQ(r.out.find_first_of(kControls), std::string::npos) << args.back() << "\n" << r.out;
        EXPECT_NE(r.out.find("\\x1B"), std::string::npos) << args.back() << "\n" << r.out;
    }
    const CliResult ports = RunCli(dir, CliPath(), {"ports"}, "", env);
    EXPECT_NE(ports.out.find("LC-60\\x1B[2J\\x0DCOM1 forged (COM5)"), std::string::npos) << ports.out;
}

TEST(HostileFilesE2E, LogThatIsALinkOrAnotherFileIsRefusedBeforeTheRadio) {
    TempDir dir;
    const std::string hex = MakeHex(dir, 1, 6);
    const std::string passwd = dir / "passwd";
    WriteFile(passwd, "root:x:0:0:root:/root:/bin/bash\n");
    fs::create_symlink(passwd, dir / "link.csv");
    const struct {
        const char* option;
        std::string path;
        const char* says;
    } cases[] = {
        {"--log", dir / "link.csv", "is a symbolic link"},
        {"--log", passwd, "is not a write log"},
        {"--debug-log", dir / "link.csv", "is a symbolic link"},
        {"--debug-log", passwd, "is not a debug log"},
    };
    for (const auto& c : cases) {
        const CliResult r = RunCli(dir, CliPath(), {"write", hex, "--port", "/dev/null", c.option, c.path});
        EXPECT_EQ(r.status, 64) << c.option << " " << c.path << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.option << ": " << r.err;
    }
    EXPECT_EQ(ReadFile(passwd), "root:x:0:0:root:/root:/bin/bash\n");

    // A new debug log is readable by all and writable by its owner only, whatever the umask.
    const mode_t old = ::umask(0);
    RunCli(dir, CliPath(), {"write", hex, "--port", "/dev/null", "--debug-log", dir / "debug.txt"});
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "debug.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(HostileFilesE2E, FileNoRadioCanHoldIsRefusedByItsSizeAtOnce) {
    TempDir dir;
    const std::string big = dir / "big.hex";
    WriteFile(big, "");
    const long long size = 1024LL * 1024 * 1024;  // sparse: no disk used
    ASSERT_EQ(::truncate(big.c_str(), size), 0);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"image", big}, {"write", big, "--port", "/dev/null"}}) {
        const CliResult r = RunCli(dir, CliPath(), args);
        // image says it on stderr; write says it as its verdict, where its verdicts go.
        const std::string said = r.out + r.err;
        EXPECT_EQ(r.status, 65) << args[0] << ": " << said;
        EXPECT_NE(said.find("It found a mistake by the internal format of the file."), std::string::npos)
            << said;
        EXPECT_NE(said.find("The file is " + std::to_string(size) + " bytes"), std::string::npos) << said;
    }
}

TEST(HostileFilesE2E, PasswordInAFileEveryUserCanReadIsWarnedOf) {
    TempDir dir;
    const std::string conn = dir / "conn";
    WriteFile(conn, "Driver={no such driver};Server=127.0.0.1;Uid=tav;PWD=s3cr3t\n");
    for (const mode_t mode : {mode_t(0644), mode_t(0600)}) {
        ::chmod(conn.c_str(), mode);
        const CliResult r = RunCli(dir, CliPath(), {"records", "status", "--records", "@" + conn}, "",
                                   {"XDG_CONFIG_HOME=" + (dir / "config")});
        const bool warned = r.err.find("every user of this computer can read it") != std::string::npos;
        EXPECT_EQ(warned, mode == 0644) << r.err;
        EXPECT_EQ(r.err.find("s3cr3t"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("s3cr3t"), std::string::npos) << r.out;
    }
}

}  // namespace
}  // namespace tav::e2e
