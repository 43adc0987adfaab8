// Replacing a whole file on Windows: a new file in the same folder, written
// and flushed, then moved over the old one in one step.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <string>
#include <vector>

#include "app/file_replace.h"
#include "app/path_join.h"

namespace tav {

namespace {

std::atomic<unsigned> g_tempCounter{0};

std::string FolderOf(const std::string& path) {
    const auto cut = path.find_last_of("\\/");
    if (cut == std::string::npos) return "";  // the current folder
    return path.substr(0, cut + 1);
}

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

// A security descriptor that gives the current user, and no one else, full
// access; nothing is inherited from the folder.
class OwnerOnlyDescriptor {
  public:
    OwnerOnlyDescriptor() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<BYTE> user(size ? size : 1);
        char* sid = nullptr;
        if (size != 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
            ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
            const std::string sddl = std::string("D:P(A;;FA;;;") + sid + ")";
            LocalFree(sid);
            ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.c_str(), SDDL_REVISION_1, &m_descriptor,
                                                                 nullptr);
        }
        CloseHandle(token);
    }
    ~OwnerOnlyDescriptor() {
        if (m_descriptor) LocalFree(m_descriptor);
    }
    OwnerOnlyDescriptor(const OwnerOnlyDescriptor&) = delete;
    OwnerOnlyDescriptor& operator=(const OwnerOnlyDescriptor&) = delete;

    PSECURITY_DESCRIPTOR get() const { return m_descriptor; }

  private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
};

}  // namespace

bool WriteFileAtomically(const std::string& target, std::string_view contents, FileAccess access) {
    OwnerOnlyDescriptor ownerOnly;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
    if (access == FileAccess::OwnerOnly) {
        if (ownerOnly.get() == nullptr) return false;  // a secret is never written readable by others
        attributes.lpSecurityDescriptor = ownerOnly.get();
    }

    // A new file beside the target, under a name no one else uses.
    const std::string folder = FolderOf(target);
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = folder + ".tav-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(g_tempCounter++) + ".tmp";
        file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    if (file == INVALID_HANDLE_VALUE) return false;

    const bool written = WriteAll(file, contents) && FlushFileBuffers(file);
    CloseHandle(file);
    if (!written) {
        DeleteFileA(temp.c_str());
        return false;
    }

    // An existing file of shared access keeps its permissions and attributes
    // (ReplaceFile carries them over); otherwise the new file takes its place
    // as it is.
    bool replaced = false;
    if (access == FileAccess::Shared && GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        replaced = ReplaceFileA(target.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                                nullptr, nullptr) != FALSE;
    }
    if (!replaced) {
        replaced = MoveFileExA(temp.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    }
    if (!replaced) DeleteFileA(temp.c_str());
    return replaced;
}

// A folder is writable when a new file can be made in it: the access rules of
// a folder are not in its attributes, so a probe file is created and removed
// again at once.
bool IsFolderWritable(const std::string& folder) {
    const DWORD attributes = GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    for (unsigned attempt = 0; attempt < 8; ++attempt) {
        const std::string probe = JoinPath(folder, "tav-probe-" + std::to_string(GetCurrentProcessId()) +
                                                       "-" + std::to_string(attempt) + ".tmp");
        HANDLE file = CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return true;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
}

}  // namespace tav
