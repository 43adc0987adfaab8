/*
 * Builds a port item's tool tip from its device path and its USB adapter's strings, writing
 * "unnamed" or "none" where the product or serial is empty.
 */
#include "window/port_tooltip.h"

namespace tav {

std::string PortToolTipText(const std::string& device, const AdapterInfo& adapter) {
    if (device.empty()) return std::string();
    std::string text = device;
    if (!adapter.found) return text + "\nno USB adapter";
    text += "\nUSB adapter: ";
    std::string what = adapter.product.empty() ? std::string("unnamed") : adapter.product;
    if (!adapter.manufacturer.empty()) what += ", " + adapter.manufacturer;
    if (!adapter.chipFamily.empty()) what += " (" + adapter.chipFamily + ")";
    text += what;
    text += ", serial " + (adapter.serialNumber.empty() ? std::string("none") : adapter.serialNumber);
    // The vendor:product pair is added only when the vendor ID is set.
    if (!adapter.vendorId.empty()) text += ", " + adapter.vendorId + ":" + adapter.productId;
    return text;
}

}  // namespace tav
