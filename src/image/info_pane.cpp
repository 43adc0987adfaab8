#include "image/info_pane.h"

#include <array>

#include "app/shown_text.h"
#include "app/string_table.h"

namespace tav {

std::string BuildInfoPaneText(const FWFileContents& c, RunMode mode) {
    const bool manufacturing = mode == Manufacturing;
    struct Row {
        int label;
        std::string value;
        bool shown;
    };
    const std::array<Row, 9> fields = {{
        {str::ProductNameLabel, c.m_productName, true},
        {str::FirmVersionLabel, c.m_firmVersion, true},
        {str::CheckSumLabel, c.m_checkSumText, true},
        {str::FileNameLabel, c.m_fileName, manufacturing},
        {str::ChipNameLabel, c.m_chipName, manufacturing},
        {str::ProductCodeLabel, FixedFieldText(c.m_productCodeText), manufacturing},
        {str::ProductAddressLabel, FixedFieldText(c.m_productAddressText), manufacturing},
        {str::Other1Label, c.m_other1, !c.m_other1.empty()},
        {str::Other2Label, c.m_other2, !c.m_other2.empty()},
    }};

    // Rows 0 and 10 are the frame; rows 1 to 9 hold the shown fields.
    std::array<std::string, 11> rows;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].shown)
            rows[i + 1] = std::string("** ") + LoadString(fields[i].label) + " " + ShownText(fields[i].value);
    }

    // Complete every row to 57 columns; an empty header row is left out.
    std::string text;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        std::string& row = rows[r];
        const bool frame = r == 0 || r == 10;
        if (!frame && row.empty()) continue;
        if (frame) {
            row.append(57, '*');
        } else {
            // Blanks to column 55, then asterisks to column 57; a longer row stays as it is.
            if (row.size() < 55) row.append(55 - row.size(), ' ');
            if (row.size() < 57) row.append(57 - row.size(), '*');
        }
        text += row;
        text += '\n';
    }
    return text;
}

}  // namespace tav
