#include "access/secure_wipe.h"

namespace tav {

void SecureWipe(std::string& secret) noexcept {
    secret.resize(secret.capacity());  // within the capacity: no new buffer
    // Stores through a volatile pointer are part of what the program does: the
    // compiler keeps every one of them although the bytes are never read again.
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
    secret.clear();
}

}  // namespace tav
