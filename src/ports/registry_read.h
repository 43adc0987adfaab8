#pragma once
// Reading keys of the registry-like port sources: a key's values, its subkey
// names, a text value, a value by name. A key that cannot be opened reads as
// empty.
#include <string>
#include <vector>

#include "ports/port_sources.h"

namespace tav {

std::vector<RegistryValue> RegistryValues(PortSources& sources, const std::string& path);
std::vector<std::string> RegistrySubKeys(PortSources& sources, const std::string& path);

// The text of a value (up to its first zero byte); empty when it is not text.
std::string RegistryText(const RegistryValue& value);

// The value named `name` (letter case aside); nullptr when there is none.
const RegistryValue* FindRegistryValue(const std::vector<RegistryValue>& values, const char* name);

}  // namespace tav
