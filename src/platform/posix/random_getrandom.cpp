// The secure random source through getrandom, which Linux and the BSDs have; a system without
// it takes another file in its place (getentropy, say).
#include <sys/random.h>  // getrandom

#include "posix_internal.h"

namespace vorandel::platform {

bool fillRandom(unsigned char* buffer, std::size_t size) {
    const IoResult filled = repeatUntilDone(
        size, [&](std::size_t done) { return ::getrandom(buffer + done, size - done, 0); });
    return !filled.failed && filled.count == size;
}

}  // namespace vorandel::platform
