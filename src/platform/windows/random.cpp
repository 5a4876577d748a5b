// Windows: the secure random source through BCryptGenRandom.
#include "windows_internal.h"
// After windows.h, which it needs.
#include <bcrypt.h>  // BCryptGenRandom

#include "platform/random.h"

namespace vorandel::platform {

bool fillRandom(unsigned char* buffer, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ULONG wanted = static_cast<ULONG>(std::min(size - done, MAX_CALL_BYTES));
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, buffer + done, wanted,
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            return false;
        }
        done += wanted;
    }
    return true;
}

}  // namespace vorandel::platform
