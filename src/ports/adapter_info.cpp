/*
 * Identifies the USB serial adapter behind a COM port from the registry's device tree and names
 * its chip family. ReadAdapterFromRegistry walks bus, device-id and instance keys until an
 * instance's Device Parameters name the port. It then takes the ids from the device id, the
 * strings and driver from the instance's values, a serial number from the device id or the
 * instance name, and the latency timer when one is stored. ChipFamilyOf then matches the USB ids
 * against the chip table, and falls back to the driver name.
 */
#include "ports/adapter_info.h"

#include <vector>

#include "app/ascii_text.h"
#include "ports/port_list.h"
#include "ports/registry_read.h"

namespace tav {

namespace {

struct KnownChip {
    const char* vendor;
    const char* products;  // space-separated; empty: every product of the vendor
    const char* family;
};

// A vendor with an empty product list matches every product id of that vendor; otherwise the
// product id must be one of the listed ids.
constexpr KnownChip kChips[] = {
    {"0403", "", "FTDI"},
    {"10c4", "ea60 ea61 ea63 ea70 ea71 ea7a ea7b", "CP210x"},
    {"1a86", "7523 7522 5523", "CH340"},
    {"067b", "2303 23a3 23b3 23c3 23d3 23e3 23f3", "PL2303"},
};

struct KnownDriver {
    const char* name;  // lower case
    const char* family;
};

// Linux drivers, then the Windows services of the same chips.
constexpr KnownDriver kDrivers[] = {
    {"ftdi_sio", "FTDI"},      {"cp210x", "CP210x"}, {"ch341", "CH340"},     {"pl2303", "PL2303"},
    {"ftser2k", "FTDI"},       {"ftdibus", "FTDI"},  {"silabser", "CP210x"}, {"ch341ser", "CH340"},
    {"ch341ser_a64", "CH340"}, {"ser2pl", "PL2303"}, {"ser2pl64", "PL2303"},
};

std::string Lower(std::string text) {
    for (char& c : text) c = AsciiLower(c);
    return text;
}

// The four hex digits after "VID_" or "PID_" in a device id
// ("VID_0403&PID_6001", "VID_0403+PID_6001+A1B2C3A").
std::string IdAfter(const std::string& deviceId, const char* tag) {
    // The tag is searched in a lowered copy, and the four characters after it must fit inside the
    // id. For "VID_0403&PID_6001", PID_ is at 9 and 9 + 8 = 17 is the length, giving "6001"; an id
    // cut short gives empty. The arithmetic assumes a four-character tag.
    const std::size_t at = Lower(deviceId).find(Lower(tag));
    if (at == std::string::npos || at + 4 + 4 > deviceId.size()) return std::string();
    return Lower(deviceId.substr(at + 4, 4));
}

}  // namespace

std::string ChipFamilyOf(const std::string& vendorId, const std::string& productId,
                         const std::string& driver) {
    const std::string vendor = Lower(vendorId);
    const std::string product = Lower(productId);
    for (const KnownChip& chip : kChips) {
        if (vendor != chip.vendor) continue;
        // Padding the list and the id with spaces matches whole ids only: "ea60" is found in "
        // ea60 ea61 ... ", but "ea6" is not.
        const std::string products = std::string(" ") + chip.products + " ";
        // An empty product id never matches a non-empty list, so it falls through to the driver
        // names.
        if (*chip.products == '\0' ||
            (!product.empty() && products.find(" " + product + " ") != std::string::npos))
            return chip.family;
    }
    // Driver names are compared whole and in lower case, so the service "FTSER2K" gives FTDI.
    const std::string name = Lower(driver);
    for (const KnownDriver& d : kDrivers)
        if (name == d.name) return d.family;
    return std::string();
}

AdapterInfo ReadAdapterFromRegistry(PortSources& sources, int portNumber) {
    AdapterInfo info;
    const std::string port = "COM" + std::to_string(portNumber);
    const std::string root = PortList::kEnumRootNt;
    for (const std::string& bus : RegistrySubKeys(sources, root)) {
        const std::string busPath = root + "\\" + bus;
        for (const std::string& deviceId : RegistrySubKeys(sources, busPath)) {
            const std::string devicePath = busPath + "\\" + deviceId;
            for (const std::string& instance : RegistrySubKeys(sources, devicePath)) {
                const std::string instancePath = devicePath + "\\" + instance;
                const auto parameters = RegistryValues(sources, instancePath + "\\Device Parameters");
                const RegistryValue* portName = FindRegistryValue(parameters, "PortName");
                // The first instance that names the port, compared without regard to case, ends
                // the whole search.
                if (portName == nullptr || !EqualNoCase(RegistryText(*portName), port)) continue;
                const auto values = RegistryValues(sources, instancePath);
                info.vendorId = IdAfter(deviceId, "VID_");
                info.productId = IdAfter(deviceId, "PID_");
                // Without a vendor id in the device id, found stays false, though the driver and
                // strings are still filled in.
                info.found = !info.vendorId.empty();
                if (const RegistryValue* v = FindRegistryValue(values, "Service"))
                    info.driver = RegistryText(*v);
                if (const RegistryValue* v = FindRegistryValue(values, "Mfg"))
                    info.manufacturer = RegistryText(*v);
                if (const RegistryValue* v = FindRegistryValue(values, "DeviceDesc"))
                    info.product = RegistryText(*v);
                // "...;Text" as the driver's INF gives it: the text after the last ';'.
                for (std::string* text : {&info.manufacturer, &info.product})
                    if (const std::size_t semi = text->rfind(';'); semi != std::string::npos)
                        *text = text->substr(semi + 1);
                // FTDI's bus: VID_0403+PID_6001+<serial><interface letter>.
                if (const std::size_t plus = deviceId.rfind('+');
                    plus != std::string::npos && plus > deviceId.find('+')) {
                    // With two '+' in the id, the text after the last one is the serial plus a
                    // one-letter interface. "VID_0403+PID_6001+A1B2C3A" gives "A1B2C3A" and then
                    // "A1B2C3", while a single-character tail is kept as it is.
                    info.serialNumber = deviceId.substr(plus + 1);
                    if (info.serialNumber.size() > 1) info.serialNumber.pop_back();
                } else if (instance.find('&') == std::string::npos) {
                    info.serialNumber = instance;  // a generated instance id has '&' in it
                }
                if (const RegistryValue* v = FindRegistryValue(parameters, "LatencyTimer");
                    v != nullptr && !v->isString && v->data.size() == 4) {
                    // Assembled little-endian from the low three bytes, so 10 00 00 00 gives 16.
                    info.latencyTimerMs = int(v->data[0] | (v->data[1] << 8) | (v->data[2] << 16));
                    info.latencySource = "HKLM\\" + instancePath + "\\Device Parameters";
                }
                // The family comes last because its fallback needs the driver read above.
                info.chipFamily = ChipFamilyOf(info.vendorId, info.productId, info.driver);
                return info;
            }
        }
    }
    // No instance named the port: found is false and the latency timer stays at -1.
    return info;
}

}  // namespace tav
