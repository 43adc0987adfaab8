/*
 * Known product codes, searched up to the typeCode -1 row; a HEX transfer takes the first row's
 * code.
 */
#include "image/product_table.h"

#include <cstring>

namespace tav {

const std::array<ProductEntry, 3> g_productTable = {{
    {1, " RM310 PORTABLE "},
    {1, " RM320 PORTABLE "},
    {-1, ""},
}};

int LookupProductType(const std::uint8_t* code) {
    for (const ProductEntry& row : g_productTable) {
        // The end row stops the search before its empty code is compared.
        if (row.typeCode == -1) break;
        if (std::memcmp(code, row.productCode, 16) == 0) return row.typeCode;
    }
    return -1;
}

void ApplyHexProductCode(TransferRecord& transfer) {
    std::memcpy(transfer.productCode.data(), g_productTable[0].productCode, 16);
    transfer.productCode[16] = 0;
}

}  // namespace tav
