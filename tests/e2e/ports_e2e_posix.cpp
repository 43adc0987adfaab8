// radio-sim registered as a cable port: tav-cli ports lists it with its cable,
// and tav-cli write reaches it by its COM name.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "e2e_support.h"
#include "json_check.h"

namespace tav::e2e {
namespace {

namespace fs = std::filesystem;

TEST(PortsE2E, RegisteredRadioIsListedWithItsCableAndWritable) {
    TempDir dir;
    const std::string ports = dir / "ports";
    const std::vector<std::string> env{"TAV_PORTS_DIR=" + ports};

    RadioSim sim(dir);
    ASSERT_TRUE(sim.Start({"--register", "7", "--cable", "lc60"}, env)) << sim.Errors();
    EXPECT_EQ(fs::read_symlink(ports + "/com7").string(), sim.device());
    EXPECT_EQ(ReadFile(ports + "/com7.name"), "LC-60 USB Programming Cable\n");

    // A second radio cannot take the live port's name.
    RadioSim second(dir, "second");
    EXPECT_FALSE(second.Start({"--register", "7", "--cable", "lc40"}, env));
    EXPECT_EQ(second.WaitExit(5s), 1);
    EXPECT_EQ(fs::read_symlink(ports + "/com7").string(), sim.device());

    CliResult list = RunCli(dir, CliPath(), {"ports"}, "", env);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("COM7 (LC-60)"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(sim.device()), std::string::npos) << list.out;
    // The same list as one JSON object.
    CliResult json = RunCli(dir, CliPath(), {"ports", "--json"}, "", env);
    EXPECT_EQ(json.status, 0) << json.err;
    const auto object = JsonReader::Parse(json.out);
    ASSERT_TRUE(object) << json.out;
    const Json* listed = nullptr;
    for (const Json& port : (*object)["ports"].items)
        if (port["device"].text == sim.device()) listed = &port;
    ASSERT_TRUE(listed) << json.out;
    EXPECT_EQ((*listed)["label"].text, "COM7 (LC-60)");
    EXPECT_NE((*listed)["friendlyName"].text.find("(COM7)"), std::string::npos) << json.out;

    const std::string hex = dir / "fw.hex";
    CliResult gen = RunCli(dir, FwgenPath(), {"--blocks", "3", "--seed", "21", "--out", hex});
    ASSERT_EQ(gen.status, 0) << gen.err;
    const std::string blocks = dir / "fw.blocks";
    ASSERT_EQ(RunCli(dir, CliPath(), {"image", hex, "--blocks", blocks}).status, 0);

    // No --cable: the port list says LC-60.
    CliResult write = RunCli(dir, CliPath(), {"write", hex, "--port", "COM7"}, "", env);
    EXPECT_EQ(write.status, 0) << write.out << write.err;
    EXPECT_NE(write.out.find("Writing Complete."), std::string::npos) << write.out;
    EXPECT_EQ(sim.WaitExit(5s), 0) << sim.Events();
    EXPECT_TRUE(sim.Flash() == ReadBytes(blocks));

    // The radio took its link and name away when it ended.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports + "/com7")));
    EXPECT_FALSE(fs::exists(ports + "/com7.name"));
}

TEST(PortsE2E, DanglingLinkOfAVanishedRadioIsReplaced) {
    TempDir dir;
    const std::string ports = dir / "ports";
    fs::create_directories(ports);
    fs::create_symlink(dir / "gone", ports + "/com9");
    RadioSim sim(dir);
    ASSERT_TRUE(sim.Start({"--register", "9", "--cable", "lc40s"}, {"TAV_PORTS_DIR=" + ports}))
        << sim.Errors();
    EXPECT_EQ(fs::read_symlink(ports + "/com9").string(), sim.device());
    EXPECT_EQ(ReadFile(ports + "/com9.name"), "LC-40/SPECIAL USB Programming Cable\n");
    EXPECT_EQ(sim.Stop(), 3);  // ended by the signal, no end command seen
    EXPECT_FALSE(fs::exists(fs::symlink_status(ports + "/com9")));
}

}  // namespace
}  // namespace tav::e2e
