/*
 * Makes the simulated radio's device reachable under a port name through symlinks, and undoes
 * them. PortsFolder picks the folder from environment variables. Register puts a comN link and its
 * comN.name text there, while LinkAt puts a link at any path and remembers what it replaced. Both
 * record the device and the paths they made, and RemoveAll, also run by the destructor, uses that
 * record to remove only links that still point at that device. lstat looks at a link itself and
 * stat follows it, which tells a dangling link from a live one.
 */
#include "port_link_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace tav::sim {

namespace {

// Returns an empty string for a non-link or an unreadable link, so RemoveAll's comparison with
// m_device fails and the link is kept.
std::string ReadLinkText(const std::string& path) {
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

bool IsSymlink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool Exists(const std::string& path) {  // follows links
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool ExistsNoFollow(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string PortsFolder() {
    // A variable that is set but empty falls through, e.g. TAV_PORTS_DIR="" with no
    // XDG_CONFIG_HOME and HOME=/h gives /h/.config/tav/ports.
    if (const char* dir = std::getenv("TAV_PORTS_DIR"); dir && *dir) return dir;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return (fs::path(xdg) / "tav" / "ports").string();
    // Without HOME the folder is relative to the current directory.
    const char* home = std::getenv("HOME");
    return (fs::path(home ? home : ".") / ".config" / "tav" / "ports").string();
}

std::string CableDeviceName(const std::string& cable) {
    if (cable == "lc20") return "Communications Port";
    if (cable == "lc40") return "LC-40 USB Programming Cable";
    if (cable == "lc40s") return "LC-40/SPECIAL USB Programming Cable";
    if (cable == "lc60") return "LC-60 USB Programming Cable";
    return {};
}

std::string PortLinks::Register(int number, const std::string& deviceName, const std::string& device) {
    const fs::path folder = PortsFolder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return "cannot create the port folder " + folder.string() + ": " + ec.message();

    const std::string link = (folder / ("com" + std::to_string(number))).string();
    // A non-link is refused, a link whose target exists is refused, and only a dangling link is
    // replaced.
    if (ExistsNoFollow(link)) {
        if (!IsSymlink(link)) return link + " exists and is not a link; left as it is";
        if (Exists(link))
            return "COM" + std::to_string(number) + " is taken: " + link + " leads to " + ReadLinkText(link);
        // A dangling link left by a radio that did not clean up.
        ::unlink(link.c_str());
    }
    if (::symlink(device.c_str(), link.c_str()) != 0)
        return "cannot create " + link + ": " + std::strerror(errno);
    // Recorded only after symlink succeeded, so RemoveAll never deletes a link this object did not
    // make.
    m_device = device;
    m_registeredLink = link;

    const std::string nameFile = link + ".name";
    // The pid keeps two processes' temporary files apart, and rename replaces comN.name in one
    // step, so a reader never sees a half-written name.
    const std::string temp = nameFile + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << deviceName << '\n';
        if (!out) {
            ::unlink(temp.c_str());
            return "cannot write " + nameFile;
        }
    }
    // On failure the link stays registered with no name file, and RemoveAll then removes just the
    // link.
    if (::rename(temp.c_str(), nameFile.c_str()) != 0) {
        ::unlink(temp.c_str());
        return "cannot write " + nameFile + ": " + std::strerror(errno);
    }
    m_nameFile = nameFile;
    return {};
}

std::string PortLinks::LinkAt(const std::string& path, const std::string& device) {
    if (ExistsNoFollow(path)) {
        if (!IsSymlink(path)) return path + " exists and is not a link; left as it is";
        const std::string old = ReadLinkText(path);
        // Only a link into /dev/pts/ whose target still exists is kept. Any other link is
        // replaced, and its target is saved to be put back.
        if (old.rfind("/dev/pts/", 0) == 0 && Exists(path))
            return path + " leads to the live pseudo-terminal " + old + "; left as it is";
        m_extraLinkOldTarget = old;
        ::unlink(path.c_str());
    }
    if (::symlink(device.c_str(), path.c_str()) != 0)
        return "cannot create " + path + ": " + std::strerror(errno);
    m_device = device;
    m_extraLink = path;
    return {};
}

void PortLinks::RemoveAll() {
    if (!m_registeredLink.empty()) {
        // A link repointed since is left alone. The fields are cleared either way, so a second
        // RemoveAll, such as the destructor's, does nothing.
        if (ReadLinkText(m_registeredLink) == m_device) {
            ::unlink(m_registeredLink.c_str());
            if (!m_nameFile.empty()) ::unlink(m_nameFile.c_str());
        }
        m_registeredLink.clear();
        m_nameFile.clear();
    }
    if (!m_extraLink.empty()) {
        if (ReadLinkText(m_extraLink) == m_device) {
            ::unlink(m_extraLink.c_str());
            // The link that was there before is put back; when that fails,
            // its owner needs to know what it pointed at.
            if (!m_extraLinkOldTarget.empty() &&
                ::symlink(m_extraLinkOldTarget.c_str(), m_extraLink.c_str()) != 0)
                std::fprintf(stderr, "radio-sim: cannot put back %s -> %s: %s\n", m_extraLink.c_str(),
                             m_extraLinkOldTarget.c_str(), std::strerror(errno));
        }
        m_extraLink.clear();
    }
}

}  // namespace tav::sim
