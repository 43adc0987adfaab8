// A build without a password-hash library: no access code can be stored or
// checked, so the guarded run modes stay closed.
#include "access/password_hash.h"

namespace tav {

bool PasswordHashAvailable() {
    return false;
}

bool HashPassword(std::string_view, bool, std::string&) {
    return false;
}

bool VerifyPassword(const std::string&, std::string_view) {
    return false;
}

}  // namespace tav
