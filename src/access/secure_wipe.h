#pragma once
// Overwrites a secret's bytes before its memory is given back.
#include <string>

namespace tav {

// Zeroes every byte of the string's buffer (its whole capacity) in a way the
// compiler cannot leave out, then empties it.
void SecureWipe(std::string& secret) noexcept;

}  // namespace tav
