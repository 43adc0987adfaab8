/*
 * Creates a uniquely named folder under the system temp directory when constructed and deletes it,
 * with all its contents, when destroyed; ReadBytes and WriteBytes move whole files as raw bytes.
 */
#pragma once
// A fresh folder per test, removed afterwards.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace tav::test {

class TempFolder {
  public:
    TempFolder() {
        std::random_device rd;
        // Two random_device draws make the name, so tests that run at once are unlikely to share a
        // folder.
        m_path = std::filesystem::temp_directory_path() /
                 ("tav-app-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        std::error_code ec;
        // Owner rights are added back first, so remove_all can empty folders a test made
        // read-only; passing ec keeps the destructor from throwing.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    std::string path() const { return m_path.string(); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace tav::test
