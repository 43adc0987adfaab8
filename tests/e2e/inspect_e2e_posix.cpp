// tav-cli image and info as scripts see them: the JSON line, the block table
// file, the pane text, and the exit status and message of each load result.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "json_check.h"

namespace tav::e2e {
namespace {

namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// "1.0.1.0" as the window's title says it: "Ver.1.00.01" ("Ver.1.00" for 1.0.0.x).
std::string TitleVersion(const std::string& projectVersion) {
    unsigned major = 0, minor = 0, third = 0;
    std::sscanf(projectVersion.c_str(), "%u.%u.%u", &major, &minor, &third);
    char text[32];
    if (third != 0)
        std::snprintf(text, sizeof text, "Ver.%u.%02u.%02u", major, minor, third);
    else
        std::snprintf(text, sizeof text, "Ver.%u.%02u", major, minor);
    return text;
}

// Every program answers --version with its name and the build's version, and
// the window answers --help with its options, both without a display.
TEST(InspectE2E, ProgramsPrintTheirVersion) {
    TempDir dir;
    const struct {
        const char* path;
        const char* name;
    } programs[] = {{CliPath(), "tav-cli"},
                    {RadioSimPath(), "radio-sim"},
                    {FwgenPath(), "tav-fwgen"},
                    {TAV_WINDOW, "tav"}};
    for (const auto& p : programs) {
        if (std::string(p.path).empty()) continue;  // not built here
        CliResult r =
            RunCli(dir, p.path, {"--version"}, "", {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
        EXPECT_EQ(r.status, 0) << p.name << ": " << r.err;
        EXPECT_EQ(r.out, std::string(p.name) + " " + TitleVersion(TAV_BUILD_VERSION) + " (" +
                             TAV_BUILD_VERSION + ")\n");
    }
    if (std::string(TAV_WINDOW).empty()) return;
    CliResult help =
        RunCli(dir, TAV_WINDOW, {"--help"}, "", {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(help.status, 0) << help.err;
    for (const char* option :
         {"-MANU", "-DUMP", "-SHIP", "--folder DIR", "--program-dir DIR", "--screenshot FILE"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option << "\n" << help.out;
}

TEST(InspectE2E, ImageAndInfoOfAPackedFile) {
    TempDir dir;
    const std::string hex = dir / "fw.hex", tav = dir / "fw.tav", blocks = dir / "fw.blocks";
    ASSERT_EQ(RunCli(dir, FwgenPath(), {"--blocks", "5", "--seed", "3", "--out", hex}).status, 0);
    ASSERT_EQ(
        RunCli(dir, CliPath(),
               {"pack", "--hex", hex, "--out", tav, "--product-name", "RM310", "--firm-version", "1.00"})
            .status,
        0);

    CliResult image = RunCli(dir, CliPath(), {"image", tav, "--blocks", blocks});
    ASSERT_EQ(image.status, 0) << image.err;
    // " RM310 PORTABLE " in lower-case hexadecimal digits.
    EXPECT_EQ(image.out.rfind("{\"load\": 0, \"productCode\": \"20524d33313020504f525441424c4520\", "
                              "\"checkSum\": ",
                              0),
              0u)
        << image.out;
    EXPECT_NE(image.out.find("\"blockCount\": 5}\n"), std::string::npos) << image.out;
    // The checksum also as the four hex digits shown everywhere else.
    const std::size_t sumAt = image.out.find("\"checkSum\": ") + 12;
    char sumHex[8];
    std::snprintf(sumHex, sizeof sumHex, "%04X", unsigned(std::stoul(image.out.substr(sumAt))));
    EXPECT_NE(image.out.find(std::string("\"checkSumHex\": \"") + sumHex + "\""), std::string::npos)
        << image.out;
    EXPECT_EQ(fs::file_size(blocks), 5u * 1028u);

    CliResult info = RunCli(dir, CliPath(), {"info", tav});
    ASSERT_EQ(info.status, 0) << info.err;
    // --json: the same pane in one object.
    const CliResult infoJson = RunCli(dir, CliPath(), {"info", tav, "--json"});
    EXPECT_EQ(infoJson.status, 0) << infoJson.err;
    const auto pane = JsonReader::Parse(infoJson.out);
    ASSERT_TRUE(pane) << infoJson.out;
    EXPECT_EQ((*pane)["text"].text, info.out);
    EXPECT_EQ((*pane)["mode"].text, "normal");
    EXPECT_EQ((*pane)["file"].text, tav);
    const std::string frame(57, '*');
    EXPECT_EQ(info.out.substr(0, 58), frame + "\n");
    EXPECT_NE(info.out.find("** [PRODUCT NAME   ] RM310"), std::string::npos) << info.out;
    EXPECT_EQ(info.out.find("[Chip Name      ]"), std::string::npos) << info.out;
    CliResult manufacturing = RunCli(dir, CliPath(), {"info", tav, "--mode", "manufacturing"});
    EXPECT_NE(manufacturing.out.find("[Chip Name      ]"), std::string::npos) << manufacturing.out;
}

TEST(InspectE2E, LoadFailuresGiveTheirTextAndStatus) {
    TempDir dir;
    // A HEX record whose checksum byte is wrong is a format error.
    WriteText(dir / "bad.hex", ":0400000001020304F1\n:00000001FF\n");
    // A tenth header line that is not a section marker.
    WriteText(dir / "bad.tav", "1\n2\n3\n4\n5\n6\n7\n8\n9\nnot a marker\n");
    const struct {
        const char* file;
        int load;
        int status;
        const char* text;
    } cases[] = {
        {"missing.tav", -1, 66, "The file cannot be opened.\n"},
        {"bad.hex", -2, 65, "It found a mistake by the internal format of the file. \n"},
        {"bad.tav", -2, 65, "It found a mistake by the internal format of the file. \n"},
    };
    for (const auto& c : cases) {
        CliResult r = RunCli(dir, CliPath(), {"image", dir / c.file});
        EXPECT_EQ(r.status, c.status) << c.file;
        EXPECT_EQ(r.err, c.text) << c.file;
        EXPECT_EQ(r.out.rfind("{\"load\": " + std::to_string(c.load) + ",", 0), 0u)
            << c.file << ": " << r.out;
    }
    CliResult info = RunCli(dir, CliPath(), {"info", dir / "missing.tav"});
    EXPECT_EQ(info.status, 66);
    EXPECT_EQ(info.err, "The file cannot be opened.\n");
    EXPECT_EQ(info.out, "");
}

// A folder, a FIFO or a device as the firmware file is a file that cannot be
// opened (str::CannotOpen, exit 66) for every command, at once; a HEX file cut
// short is a format error (str::FormatError, exit 65), also for pack.
TEST(InspectE2E, NonRegularAndTruncatedFiles) {
    TempDir dir;
    const std::string hex = dir / "fw.hex";
    ASSERT_EQ(RunCli(dir, FwgenPath(), {"--blocks", "4", "--out", hex}).status, 0);
    const std::string text = ReadFile(hex);
    WriteFile(dir / "cut.hex", text.substr(0, text.size() / 2));
    fs::create_directory(dir / "folder.tav");
    fs::create_directory(dir / "folder.hex");
    ASSERT_EQ(mkfifo((dir / "fifo.tav").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "fifo.hex").c_str(), 0600), 0);
    const std::string cannotOpen = "The file cannot be opened.\n";
    const std::string formatError = "It found a mistake by the internal format of the file. \n";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"image", dir / "folder.tav"}, 66, cannotOpen},
        {{"image", dir / "folder.hex"}, 66, cannotOpen},
        {{"image", dir / "fifo.tav"}, 66, cannotOpen},
        {{"image", "/dev/null"}, 66, cannotOpen},
        {{"info", dir / "folder.tav"}, 66, cannotOpen},
        {{"info", dir / "fifo.tav"}, 66, cannotOpen},
        {{"info", dir / "missing.hex"}, 66, cannotOpen},
        {{"info", dir / "folder.hex"}, 66, cannotOpen},
        {{"info", dir / "fifo.hex"}, 66, cannotOpen},
        {{"info", hex}, 0, ""},
        {{"pack", "--hex", dir / "folder.hex", "--out", dir / "o.tav"}, 66, cannotOpen},
        {{"pack", "--hex", dir / "fifo.hex", "--out", dir / "o.tav"}, 66, cannotOpen},
        {{"image", dir / "cut.hex"}, 65, formatError},
        {{"pack", "--hex", dir / "cut.hex", "--out", dir / "o.tav"}, 65, formatError},
    };
    for (const auto& c : cases) {
        const CliResult r = RunCli(dir, CliPath(), c.args, "", {}, 10s);
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back() << ": " << r.err;
        EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args.back();
    }
    EXPECT_FALSE(fs::exists(dir / "o.tav"));
    // write loads the file before it opens the port.
    for (const char* file : {"folder.tav", "fifo.hex"}) {
        const CliResult r = RunCli(dir, CliPath(), {"write", dir / file, "--port", "/dev/null"}, "", {}, 10s);
        EXPECT_EQ(r.status, 66) << file << ": " << r.err;
        EXPECT_EQ(r.out, cannotOpen) << file;
    }
}

// A debug log that is a FIFO, a device or a folder is refused before
// anything is written, instead of waiting for a reader of the FIFO.
TEST(InspectE2E, DebugLogMustBeARegularFile) {
    TempDir dir;
    const std::string hex = dir / "fw.hex", tav = dir / "fw.tav";
    ASSERT_EQ(RunCli(dir, FwgenPath(), {"--blocks", "1", "--out", hex}).status, 0);
    ASSERT_EQ(RunCli(dir, CliPath(), {"pack", "--hex", hex, "--out", tav}).status, 0);
    ASSERT_EQ(mkfifo((dir / "log.fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "log.folder");
    for (const std::string& log : {dir / "log.fifo", dir / "log.folder", std::string("/dev/null")}) {
        const CliResult r =
            RunCli(dir, CliPath(), {"write", tav, "--port", "/dev/null", "--debug-log", log}, "", {}, 10s);
        EXPECT_EQ(r.status, 64) << log;
        EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << log << ": " << r.err;
    }
}

}  // namespace
}  // namespace tav::e2e
