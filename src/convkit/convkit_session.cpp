/*
 * Keeps a ConversionSession's fields, HEX source and preview in step: each setter changes m_fields
 * (SetHexPath also rereads m_source) and then calls Refresh, so the preview always follows the
 * last edit. The last values come from [ConvKit] of the settings file in the constructor and go
 * back there after each Convert. The output path is proposed from product name and version inside
 * the firmware folder until SetOutputPath sets m_outputChosen, after which edits no longer move
 * it.
 */
#include "convkit/convkit_session.h"

#include <utility>

#include "app/path_join.h"

namespace tav {

// Starting from DefaultFields means a key missing from the profile keeps its default; HEX_FILE is
// read first, then each field in ConvField order under its FieldKey.
ConversionFields LoadLastFields(const Profile& profile) {
    ConversionFields f = DefaultFields();
    f.hexPath = profile.ReadString(kSectionConvKit, "HEX_FILE", f.hexPath);
    for (std::size_t i = 0; i < static_cast<std::size_t>(ConvField::Count); ++i) {
        const auto field = static_cast<ConvField>(i);
        f[field] = profile.ReadString(kSectionConvKit, FieldKey(field), f[field]);
    }
    return f;
}

// Every field is written, empty ones too, so a cleared field stays cleared on the next load.
void SaveLastFields(Profile& profile, const ConversionFields& fields) {
    // Quoted, so that the blanks of a product code survive the reader.
    auto quoted = [](const std::string& value) { return "\"" + value + "\""; };
    profile.WriteString(kSectionConvKit, "HEX_FILE", quoted(fields.hexPath));
    for (std::size_t i = 0; i < static_cast<std::size_t>(ConvField::Count); ++i) {
        const auto field = static_cast<ConvField>(i);
        profile.WriteString(kSectionConvKit, FieldKey(field), quoted(fields[field]));
    }
}

ConversionSession::ConversionSession(Profile& profile, std::string firmwareDir, const std::string& hexPath,
                                     std::optional<std::uint64_t> seed)
    : m_profile(profile), m_firmwareDir(std::move(firmwareDir)), m_seed(seed) {
    m_fields = LoadLastFields(profile);
    if (!hexPath.empty()) m_fields.hexPath = hexPath;
    // The proposal replaces whatever output path was loaded; m_outputChosen starts false, so later
    // product or version edits keep moving it.
    m_fields.outputPath =
        JoinPath(m_firmwareDir, ProposeOutputName(m_fields.productName, m_fields.firmVersion));
    // The HEX file is read once here; without a path m_source stays default-constructed.
    if (!m_fields.hexPath.empty()) m_source = ReadHexSource(m_fields.hexPath);
    Refresh();
}

void ConversionSession::SetHexPath(const std::string& path) {
    m_fields.hexPath = path;
    m_source = path.empty() ? HexSource() : ReadHexSource(path);
    Refresh();
}

void ConversionSession::SetField(ConvField field, const std::string& value) {
    m_fields[field] = value;
    // An empty proposed name clears the path instead of leaving the bare firmware folder.
    if (!m_outputChosen && (field == ConvField::ProductName || field == ConvField::FirmVersion)) {
        const std::string name = ProposeOutputName(m_fields.productName, m_fields.firmVersion);
        m_fields.outputPath = name.empty() ? std::string() : JoinPath(m_firmwareDir, name);
    }
    if (field == ConvField::ProductName) {
        // A known product brings its product code line along.
        for (const KnownProduct& product : KnownProducts()) {
            if (product.name == value) m_fields.productCode = product.code;
        }
    }
    Refresh();
}

void ConversionSession::SetOutputPath(const std::string& path) {
    m_fields.outputPath = path;
    m_outputChosen = true;
    Refresh();
}

std::string ConversionSession::FieldHint(ConvField field) const {
    const std::string& value = m_fields[field];
    std::string reason = CheckField(field, value);
    // The limit hint only shows for a field CheckField accepts, and never for CeFile or CeStart;
    // with a limit of 8, an eighth byte gives "<label>: the limit of 8 characters is reached".
    if (reason.empty() && field != ConvField::CeFile && field != ConvField::CeStart &&
        value.size() == FieldLimit(field))
        reason = std::string(FieldLabel(field)) + ": the limit of " + std::to_string(FieldLimit(field)) +
                 " characters is reached";
    return reason;
}

bool ConversionSession::OutputExists() const {
    // An empty output path never counts as existing.
    return !m_fields.outputPath.empty() && tav::OutputExists(m_fields.outputPath);
}

ConversionResult ConversionSession::Convert() {
    ContainerWriter writer = m_seed ? ContainerWriter(*m_seed) : ContainerWriter();
    const ConversionResult result = tav::Convert(m_fields, writer);
    // Fields are saved whatever the result, failures included.
    SaveLastFields(m_profile, m_fields);
    return result;
}

void ConversionSession::Refresh() {
    m_preview = PreviewConversion(m_fields, m_source);
}

}  // namespace tav
