/*
 * Uses POSIX stat, access, getgrgid_r and getgroups to tell whether the current user can open a
 * serial device and which group owns it. It also turns an adapter's latency-timer state, and the
 * result of any low-latency request, into text for the technician.
 */
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "cli/port_access.h"

namespace tav::cli {

PortAccess DescribePortAccess(const std::string& device) {
    PortAccess access;
    struct stat st {};
    // If stat fails, every field keeps its default and known stays false.
    if (::stat(device.c_str(), &st) != 0) return access;
    access.known = true;
    // access() checks with the real user and group IDs, not the effective ones.
    access.mayOpen = ::access(device.c_str(), R_OK | W_OK) == 0;
    std::vector<char> buffer(16384);
    group entry{};
    group* found = nullptr;
    // If the owning group cannot be looked up, its numeric ID is shown instead.
    if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        access.group = found->gr_name;
    else
        access.group = std::to_string(st.st_gid);
    access.inGroup = ::getegid() == st.st_gid;
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(count > 0 ? std::size_t(count) : 0);
    // The user counts as in the group when the effective GID or any supplementary group matches.
    // If the second getgroups call returns a different count, only the effective GID is used.
    if (count > 0 && ::getgroups(count, groups.data()) == count)
        for (gid_t g : groups) access.inGroup = access.inGroup || g == st.st_gid;
    return access;
}

// The kernel driver's low-latency mode and latency timer, as the check asked
// for them, and what is left for the technician.
std::string LatencyText(const AdapterInfo& adapter, const LatencyRequest* request) {
    std::string text;
    // The request's reading is preferred when one was made; a negative value means no timer is
    // shown.
    const int before = request != nullptr ? request->timerBefore : adapter.latencyTimerMs;
    text = before < 0 ? std::string("the adapter shows no latency timer")
                      : "latency timer " + std::to_string(before) + " ms";
    if (request == nullptr) return text;
    text += "; TAV asked the driver for low-latency mode: ";
    if (request->flagWasOn)
        text += "it was on already";
    else if (request->flagSet)
        text += "done";
    else
        text += "refused (" + request->flagRefused + ")";
    if (request->timerWritten)
        text += "; TAV set the timer to 1 ms";
    else if (!request->timerRefused.empty())
        text += "; setting the timer to 1 ms was refused (" + request->timerRefused +
                "): the udev rule of the TAV package sets it when the cable is plugged in";
    // A negative timerAfter means no reading after the request, and nothing is added.
    if (request->timerAfter >= 0) text += "; now " + std::to_string(request->timerAfter) + " ms";
    return text;
}

}  // namespace tav::cli
