#pragma once
// The radio products we know, by their 16-character product code.
#include <array>
#include <cstdint>

#include "image/transfer_record.h"

namespace tav {

struct ProductEntry {
    std::int32_t typeCode;  // -1 ends the table
    char productCode[17];   // 16 characters and a terminator
};

// Fixed rows; the last one (typeCode -1) ends the table.
extern const std::array<ProductEntry, 3> g_productTable;

// typeCode of the row whose 16 bytes equal code exactly, or -1.
int LookupProductType(const std::uint8_t* code);
inline int LookupProductType(const std::array<std::uint8_t, 17>& code) {
    return LookupProductType(code.data());
}

// A HEX file carries no product code: it gets the code of the table's first row.
void ApplyHexProductCode(TransferRecord& transfer);

}  // namespace tav
