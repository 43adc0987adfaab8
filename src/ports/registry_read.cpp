/*
 * Reads a key's values or subkey names through a PortSources: open the key, enumerate by index
 * until a result other than Success or MoreData, then close it. A failed open gives an empty list.
 * RegistryText and FindRegistryValue then pick text out of the values read.
 */
#include "ports/registry_read.h"

#include "app/ascii_text.h"

namespace tav {

std::vector<RegistryValue> RegistryValues(PortSources& sources, const std::string& path) {
    std::vector<RegistryValue> values;
    KeyHandle key = 0;
    if (sources.OpenKey(path, &key) != SourceResult::Success) return values;
    // MoreData skips only that entry (too long for the buffers), so later values still come; 4096
    // bounds the loop.
    for (std::uint32_t i = 0; i < 4096; ++i) {
        RegistryValue value;
        const SourceResult r = sources.EnumValue(key, i, &value);
        if (r == SourceResult::MoreData) continue;
        if (r != SourceResult::Success) break;
        values.push_back(std::move(value));
    }
    sources.CloseKey(key);
    return values;
}

std::vector<std::string> RegistrySubKeys(PortSources& sources, const std::string& path) {
    std::vector<std::string> names;
    KeyHandle key = 0;
    if (sources.OpenKey(path, &key) != SourceResult::Success) return names;
    for (std::uint32_t i = 0; i < 65536; ++i) {
        std::string name;
        const SourceResult r = sources.EnumSubKey(key, i, &name);
        if (r == SourceResult::MoreData) continue;
        if (r != SourceResult::Success) break;
        names.push_back(std::move(name));
    }
    sources.CloseKey(key);
    return names;
}

std::string RegistryText(const RegistryValue& value) {
    if (!value.isString) return std::string();
    std::string text(value.data.begin(), value.data.end());
    // Non-string data gives empty text; string data without a zero byte is kept whole.
    return text.substr(0, text.find('\0'));
}

// The first match wins; the pointer lives only as long as `values`.
const RegistryValue* FindRegistryValue(const std::vector<RegistryValue>& values, const char* name) {
    for (const RegistryValue& v : values)
        if (EqualNoCase(v.name, name)) return &v;
    return nullptr;
}

}  // namespace tav
