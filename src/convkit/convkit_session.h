#pragma once
// ConvKit's session without a toolkit: the fields a person edits, the HEX
// file read once per choice, the preview and the output path, and the last
// values kept in the settings file. Both ConvKit windows are views over it.
#include <cstdint>
#include <optional>
#include <string>

#include "image/conversion.h"
#include "settings/profile.h"

namespace tav {

// The last values, under [ConvKit] in the settings file.
inline constexpr const char* kSectionConvKit = "ConvKit";
ConversionFields LoadLastFields(const Profile& profile);
void SaveLastFields(Profile& profile, const ConversionFields& fields);

// What a conversion window holds between a person's edits: the fields, the
// HEX file read once per choice, the preview, and the output path, which
// follows product and version in the firmware folder until the person picks
// one. Both ConvKit windows are views over it.
class ConversionSession {
  public:
    // Starts from the last values in the settings file; hexPath, when not
    // empty, replaces the last HEX file (a file given on the command line or
    // dropped on the window).
    ConversionSession(Profile& profile, std::string firmwareDir, const std::string& hexPath,
                      std::optional<std::uint64_t> seed = std::nullopt);

    const ConversionFields& fields() const { return m_fields; }
    const ConversionPreview& preview() const { return m_preview; }
    const std::string& firmwareDir() const { return m_firmwareDir; }

    void SetHexPath(const std::string& path);
    // A header or CEData field as typed; a new product or version moves the
    // proposed output path along.
    void SetField(ConvField field, const std::string& value);
    // The person chose the output file: it stays until they choose another.
    void SetOutputPath(const std::string& path);

    // The reason to show for a field: why it cannot be used, or that its
    // limit is reached ("" when neither).
    std::string FieldHint(ConvField field) const;

    // True when Convert would replace an existing file (ask first).
    bool OutputExists() const;
    // Converts and keeps the fields in the settings file.
    ConversionResult Convert();

  private:
    void Refresh();

    Profile& m_profile;
    std::string m_firmwareDir;
    std::optional<std::uint64_t> m_seed;
    ConversionFields m_fields;
    HexSource m_source;
    ConversionPreview m_preview;
    bool m_outputChosen = false;
};

}  // namespace tav
