#include "access/secure_wipe.h"

#ifdef TAV_HAVE_SODIUM
#include <sodium.h>
#endif

namespace tav {

void SecureWipe(std::string& secret) noexcept {
    secret.resize(secret.capacity());  // within the capacity: no new buffer
#ifdef TAV_HAVE_SODIUM
    sodium_memzero(secret.data(), secret.size());
#else
    volatile char* p = secret.data();
    for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
#endif
    secret.clear();
}

}  // namespace tav
