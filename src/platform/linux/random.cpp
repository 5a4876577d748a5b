// Linux: the secure random source through getrandom, which blocks only until the kernel's pool
// is first seeded.
#include <sys/random.h>  // getrandom

#include "platform/posix/posix_internal.h"
#include "platform/random.h"

namespace vorandel::platform {

bool fillRandom(unsigned char* buffer, std::size_t size) {
    const IoResult filled = repeatUntilDone(
        size, [&](std::size_t done) { return ::getrandom(buffer + done, size - done, 0); });
    return !filled.failed && filled.count == size;
}

}  // namespace vorandel::platform
