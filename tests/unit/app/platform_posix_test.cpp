// Start-up services on POSIX: single instance, priority, starting the
// conversion tool without a shell and without leaving a finished process.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/process_control.h"
#include "app/single_instance.h"
#include "settings/settings.h"
#include "temp_folder.h"

namespace tav {
namespace {

using test::ReadBytes;
using test::TempFolder;
using test::WriteBytes;

TEST(SingleInstance, SecondLockIsRefusedUntilTheFirstEnds) {
    TempFolder folder;
    const std::string lock = folder.file("tav.lock");
    auto first = std::make_unique<SingleInstance>(lock);
    EXPECT_FALSE(first->IsSecondCopy());
    {
        SingleInstance second(lock);
        EXPECT_TRUE(second.IsSecondCopy());
    }
    // The lock is held by the first copy, not by the file's existence.
    SingleInstance third(lock);
    EXPECT_TRUE(third.IsSecondCopy());
    first.reset();
    SingleInstance fourth(lock);
    EXPECT_FALSE(fourth.IsSecondCopy());
}

TEST(SingleInstance, AnotherProcessIsSecondAndNoPlaceForALockMeansFirst) {
    TempFolder folder;
    const std::string lock = folder.file("tav.lock");
    SingleInstance first(lock);
    const pid_t child = ::fork();
    if (child == 0) {
        SingleInstance second(lock);
        ::_exit(second.IsSecondCopy() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    SingleInstance nowhere(folder.file("no/such/tav.lock"));
    EXPECT_FALSE(nowhere.IsSecondCopy());
    EXPECT_FALSE(DefaultInstanceLockPath().empty());
}

TEST(Priority, RaisedWhereGrantedAndRestored) {
    errno = 0;
    const int before = ::getpriority(PRIO_PROCESS, 0);
    RaisePriority();
    const int raised = ::getpriority(PRIO_PROCESS, 0);
    EXPECT_LE(raised, before);  // unchanged where the system refuses
    RestorePriority();
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), before);
    RestorePriority();  // a second restore changes nothing
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), before);
}

bool ProcessGone(pid_t pid) {
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

bool WaitFor(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the line is written whole
    return true;
}

TEST(ConversionTool, StartedWithoutShellAndCollected) {
    TempFolder folder;
    const std::string tool = folder.file(kConversionToolName);
    const std::string argument = folder.file("ran; touch injected");
    // The tool writes its arguments, then its process id; a shell would split
    // the argument above.
    WriteBytes(tool,
               "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"$(dirname \"$0\")/args\"\n"
               "echo $$ > \"$(dirname \"$0\")/pid.tmp\"\nmv \"$(dirname \"$0\")/pid.tmp\" \"$(dirname "
               "\"$0\")/pid\"\n");
    ::chmod(tool.c_str(), 0755);

    ASSERT_TRUE(StartDetachedProgram(tool, {argument}));
    ASSERT_TRUE(WaitFor(folder.file("pid")));
    EXPECT_EQ(ReadBytes(folder.file("args")), "1|" + argument);
    EXPECT_FALSE(std::filesystem::exists(folder.file("injected")));

    // The finished tool does not linger as a zombie: its entry goes away.
    const pid_t pid = std::stoi(ReadBytes(folder.file("pid")));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ProcessGone(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ProcessGone(pid));

    std::filesystem::remove(folder.file("pid"));
    ASSERT_TRUE(StartConversionTool(folder.path()));
    EXPECT_TRUE(WaitFor(folder.file("pid")));
    EXPECT_EQ(ReadBytes(folder.file("args")), "0|");
    EXPECT_FALSE(StartConversionTool(folder.file("missing")));
}

// The tool runs at the priority the program had before it raised its own.
TEST(ConversionTool, StartsAtTheNormalPriority) {
    const int before = ::getpriority(PRIO_PROCESS, 0);
    RaisePriority();
    const int raised = ::getpriority(PRIO_PROCESS, 0);
    if (raised == before) {
        RestorePriority();
        GTEST_SKIP() << "the system does not let this user raise the priority";
    }
    TempFolder folder;
    const std::string tool = folder.file(kConversionToolName);
    // Field 19 of /proc/self/stat is the nice value (the name in field 2 has no blank here).
    WriteBytes(tool,
               "#!/bin/sh\nread -r stat < /proc/self/stat\nset -- $stat\n"
               "echo \"${19}\" > \"$(dirname \"$0\")/nice.tmp\"\n"
               "mv \"$(dirname \"$0\")/nice.tmp\" \"$(dirname \"$0\")/nice\"\n");
    ::chmod(tool.c_str(), 0755);
    const bool started = StartConversionTool(folder.path());
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), raised);  // the program itself stays raised
    RestorePriority();
    ASSERT_TRUE(started);
    ASSERT_TRUE(WaitFor(folder.file("nice")));
    EXPECT_EQ(std::stoi(ReadBytes(folder.file("nice"))), before);
}

TEST(ProgramDir, IsTheFolderOfTheRunningProgram) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(ProgramDir(), self.substr(0, self.rfind('/')));
}

}  // namespace
}  // namespace tav
