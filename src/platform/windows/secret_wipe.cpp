// Secrets wiped from memory and from the stack, and kept out of the swap.
#include "windows_internal.h"

#include "platform/secret_wipe.h"

namespace vorandel::platform {

void keepOutOfSwap(const void* bytes, std::size_t size) {
    ::VirtualLock(const_cast<void*>(bytes), size);
}

void wipeSecret(void* bytes, std::size_t size) {
    ::SecureZeroMemory(bytes, size);
}

// Deep enough for the kernels' frames, shallow enough for the smallest stack a run works in.
// Not inlined, so that the area lies below the caller's frame.
[[gnu::noinline]] void wipeUsedStack() {
    constexpr std::size_t USED_STACK_BYTES = 32 * 1024;
    unsigned char area[USED_STACK_BYTES];
    wipeSecret(area, sizeof area);
}

}  // namespace vorandel::platform
