#pragma once
// The real minisign program, for tests that need real keys and signatures:
// a key pair without a password, and detached signatures of files.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "spawn_child_posix.h"

namespace tav::test {

inline constexpr const char* kMinisign = "/usr/bin/minisign";

// Runs minisign with the arguments; true when it exits 0. Its output goes
// to files in folder.
inline bool RunMinisign(const std::string& folder, const std::vector<std::string>& args) {
    std::vector<std::string> argv{kMinisign};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = SpawnChild(argv, folder + "/minisign.out", folder + "/minisign.err");
    if (pid < 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct MinisignKeyPair {
    std::string publicKey;  // the .pub file
    std::string secretKey;
    std::string keyId;  // as the public key file's comment names it
};

// A new key pair without a password in folder, its files named stem.pub and stem.key.
inline bool MakeKeyPair(const std::string& folder, const std::string& stem, MinisignKeyPair& pair) {
    pair.publicKey = folder + "/" + stem + ".pub";
    pair.secretKey = folder + "/" + stem + ".key";
    if (!RunMinisign(folder, {"-G", "-W", "-f", "-p", pair.publicKey, "-s", pair.secretKey})) return false;
    const std::string text = ReadFile(pair.publicKey);
    const std::string marker = "minisign public key ";
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) return false;
    const std::size_t from = at + marker.size();
    pair.keyId = text.substr(from, text.find_first_of("\r\n", from) - from);
    return !pair.keyId.empty();
}

// Signs file into file.minisig (or into `signature`), prehashed unless legacy.
inline bool SignFile(const std::string& folder, const MinisignKeyPair& pair, const std::string& file,
                     const std::string& trustedComment, bool legacy = false,
                     const std::string& signature = "") {
    std::vector<std::string> args{"-S", "-s", pair.secretKey, "-m", file, "-t", trustedComment};
    if (legacy) args.push_back("-l");
    if (!signature.empty()) {
        args.push_back("-x");
        args.push_back(signature);
    }
    return RunMinisign(folder, args);
}

}  // namespace tav::test
