// Secrets wiped from memory and from the stack, and kept out of the swap.
#include "platform/secret_wipe.h"

#include <sys/mman.h>  // mlock
#include <unistd.h>    // sysconf

#include <cstdint>  // std::uintptr_t
#include <cstring>  // explicit_bzero

namespace vorandel::platform {

void keepOutOfSwap(const void* bytes, std::size_t size) {
    // Whole pages: mlock rounds the start down itself, but not every system does.
    const auto pageBytes = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(bytes) / pageBytes * pageBytes;
    ::mlock(reinterpret_cast<const void*>(start),
            reinterpret_cast<std::uintptr_t>(bytes) + size - start);
}

void wipeSecret(void* bytes, std::size_t size) {
#if defined(__GLIBC__) || defined(__FreeBSD__) || defined(__OpenBSD__)
    ::explicit_bzero(bytes, size);
#else
    // Each store goes through a volatile pointer, which the compiler must keep.
    volatile unsigned char* byte = static_cast<volatile unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        byte[i] = 0;
    }
#endif
}

// Deep enough for the kernels' frames, shallow enough for the smallest stack a run works in.
// Not inlined, so that the area lies below the caller's frame.
[[gnu::noinline]] void wipeUsedStack() {
    constexpr std::size_t USED_STACK_BYTES = 32 * 1024;
    unsigned char area[USED_STACK_BYTES];
    wipeSecret(area, sizeof area);
}

}  // namespace vorandel::platform
