#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "app/path_join.h"
#include "app/process_control.h"

extern char** environ;

namespace tav {

namespace {

// How far the priority is raised: a nice value this much below the current one.
constexpr int kRaiseStep = 10;

std::mutex g_priorityMutex;
bool g_priorityRaised = false;
int g_savedNice = 0;

}  // namespace

void RaisePriority() {
    std::lock_guard<std::mutex> lock(g_priorityMutex);
    if (g_priorityRaised) return;
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    if (current == -1 && errno != 0) return;
    int target = current - kRaiseStep;
    if (target < -20) target = -20;
    // Without the right to raise it, the priority stays as it is.
    if (target == current || ::setpriority(PRIO_PROCESS, 0, target) != 0) return;
    g_savedNice = current;
    g_priorityRaised = true;
}

void RestorePriority() {
    std::lock_guard<std::mutex> lock(g_priorityMutex);
    if (!g_priorityRaised) return;
    ::setpriority(PRIO_PROCESS, 0, g_savedNice);
    g_priorityRaised = false;
}

bool StartDetachedProgram(const std::string& path, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The tool starts with the default signal mask and dispositions.
    posix_spawnattr_t attr;
    if (::posix_spawnattr_init(&attr) != 0) return false;
    sigset_t empty;
    sigset_t defaults;
    ::sigemptyset(&empty);
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGINT);
    ::sigaddset(&defaults, SIGQUIT);
    ::sigaddset(&defaults, SIGPIPE);
    ::sigaddset(&defaults, SIGCHLD);
    ::posix_spawnattr_setsigmask(&attr, &empty);
    ::posix_spawnattr_setsigdefault(&attr, &defaults);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // A program started from here runs at the priority the process had
    // before RaisePriority. A thread's nice value is its own on Linux and a
    // child takes its creator's: the spawn runs on a short thread set back
    // to that value.
    int normalNice = 0;
    bool lower = false;
    {
        std::lock_guard<std::mutex> lock(g_priorityMutex);
        lower = g_priorityRaised;
        normalNice = g_savedNice;
    }
    pid_t pid = -1;
    int rc = -1;
    auto spawn = [&] { rc = ::posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ); };
    if (lower) {
        try {
            std::thread([&] {
                ::setpriority(PRIO_PROCESS, 0, normalNice);  // this thread alone
                spawn();
            }).join();
        } catch (...) {
            rc = -1;  // no thread: nothing was started
        }
    } else {
        spawn();
    }
    ::posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;

    // The caller never waits; a detached thread collects this one child's end
    // so that no finished process lingers, without touching SIGCHLD for the
    // rest of the program.
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (...) {
        // Without a thread the child is collected when this process ends.
    }
    return true;
}

bool StartConversionTool(const std::string& programDir) {
    return StartDetachedProgram(JoinPath(programDir, kConversionToolName), {});
}

}  // namespace tav
