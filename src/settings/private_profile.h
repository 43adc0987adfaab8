#pragma once
// The settings file through the Windows private-profile functions
// (GetPrivateProfileIntW, GetPrivateProfileStringW, WritePrivateProfileStringW),
// with UTF-8 texts in and out. A value the file cannot hold whole is refused.
// Built only on Windows (profile_win32.cpp); other platforms use IniProfile.
#include <string>

#include "settings/profile.h"

namespace tav {

class PrivateProfile : public Profile {
  public:
    // A relative path is taken from the current folder (the profile functions
    // themselves would look in the Windows folder).
    explicit PrivateProfile(const std::string& path);

    int ReadInt(const std::string& section, const std::string& key, int defaultValue) const override;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const override;
    bool WriteString(const std::string& section, const std::string& key, const std::string& value) override;

    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

}  // namespace tav
