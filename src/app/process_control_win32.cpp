// Process priority and starting the conversion tool on Windows.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include "app/path_join.h"
#include "app/process_control.h"

namespace tav {

namespace {

// Opens the own process with the right to set information and sets its
// priority class. When the process cannot be opened nothing changes.
void SetOwnPriorityClass(DWORD priorityClass) {
    HANDLE process = OpenProcess(PROCESS_SET_INFORMATION, FALSE, GetCurrentProcessId());
    if (process == nullptr) return;
    SetPriorityClass(process, priorityClass);
    CloseHandle(process);
}

// One argument of a command line as the C runtime splits it again: in double
// quotes, backslashes doubled only before a quote or the closing quote.
std::string QuoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

}  // namespace

void RaisePriority() {
    SetOwnPriorityClass(HIGH_PRIORITY_CLASS);
}

void RestorePriority() {
    SetOwnPriorityClass(NORMAL_PRIORITY_CLASS);
}

// The program is named twice: as the file to start (so no search path is
// consulted) and, quoted in full, as the first word of its command line.
bool StartDetachedProgram(const std::string& path, const std::vector<std::string>& arguments) {
    std::string commandLine = QuoteArgument(path);
    for (const std::string& a : arguments) commandLine += ' ' + QuoteArgument(a);
    std::vector<char> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back('\0');

    STARTUPINFOA startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    ZeroMemory(&process, sizeof process);
    if (!CreateProcessA(path.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return false;
    }
    // Not waited for; closing the handles lets the system clean up after it.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool StartConversionTool(const std::string& programDir) {
    return StartDetachedProgram(JoinPath(programDir, kConversionToolName), {});
}

}  // namespace tav
