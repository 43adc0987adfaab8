// One copy of the program: the named mutex "TAV_MUTEX_STRING", created
// without an initial owner. Only its existence counts; the system removes it
// with the last handle when the process ends, however it ends.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "app/single_instance.h"

namespace tav {

// On Windows the "lock path" is the name of the mutex.
std::string DefaultInstanceLockPath() {
    return "TAV_MUTEX_STRING";
}

SingleInstance::SingleInstance() {
    Acquire(DefaultInstanceLockPath());
}

SingleInstance::SingleInstance(const std::string& lockPath) {
    Acquire(lockPath);
}

void SingleInstance::Acquire(const std::string& mutexName) {
    if (mutexName.empty()) return;
    HANDLE mutex = CreateMutexA(nullptr, FALSE, mutexName.c_str());
    const DWORD error = GetLastError();
    // Created by someone else first: another copy runs. Any other failure:
    // this copy runs as the only one.
    if (mutex == nullptr) return;
    if (error == ERROR_ALREADY_EXISTS) {
        m_secondCopy = true;
        CloseHandle(mutex);
        return;
    }
    m_handle = reinterpret_cast<std::intptr_t>(mutex);
}

SingleInstance::~SingleInstance() {
    if (m_handle != -1) CloseHandle(reinterpret_cast<HANDLE>(m_handle));
}

}  // namespace tav
