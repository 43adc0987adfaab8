#pragma once
// The settings file's access: read an integer, read a string, write a string,
// as the platform's private-profile functions do. IniProfile is the portable
// implementation over a file of INI text.
#include <string>

namespace tav {

class Profile {
  public:
    virtual ~Profile() = default;

    // The leading decimal digits of the value (0 when there are none); the
    // default when the file, the section or the key is missing.
    virtual int ReadInt(const std::string& section, const std::string& key, int defaultValue) const = 0;

    // The value; the default when the file, the section or the key is missing.
    virtual std::string ReadString(const std::string& section, const std::string& key,
                                   const std::string& defaultValue) const = 0;

    // Creates the file, the section or the key when missing and keeps every
    // other section, key and line. False when the write failed; nothing is
    // shown.
    virtual bool WriteString(const std::string& section, const std::string& key,
                             const std::string& value) = 0;
};

class IniProfile : public Profile {
  public:
    explicit IniProfile(std::string path) : m_path(std::move(path)) {}

    int ReadInt(const std::string& section, const std::string& key, int defaultValue) const override;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const override;
    // The file is replaced as a whole (new file, flushed, renamed over the old):
    // a crash during the write leaves the old file or the new one, never a part.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value) override;

    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

}  // namespace tav
