// Any POSIX system but Linux, in place of linux/random.cpp: the secure random source through
// getentropy, which macOS and the BSDs have (and glibc too), and which fills at most 256 bytes
// a call.
#include <sys/types.h>  // before sys/random.h, which older macOS needs it for
#include <unistd.h>     // getentropy: the BSDs and glibc
#if __has_include(<sys/random.h>)
#include <sys/random.h>  // getentropy: macOS
#endif

#include <algorithm>  // std::min
#include <cerrno>     // errno, EINTR

#include "platform/posix/posix_internal.h"
#include "platform/random.h"

namespace vorandel::platform {

bool fillRandom(unsigned char* buffer, std::size_t size) {
    constexpr std::size_t MOST_BYTES_A_CALL = 256;
    std::size_t done = 0;
    while (done < size) {
        const std::size_t piece = std::min(size - done, MOST_BYTES_A_CALL);
        if (::getentropy(buffer + done, piece) != 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += piece;
    }
    return true;
}

}  // namespace vorandel::platform
