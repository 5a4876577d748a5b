// What the process shows and leaves behind: its messages on standard output, the progress
// line on standard error, and secrets wiped from memory and from the stack.
#include <unistd.h>  // isatty

#include <cstdio>   // std::fwrite of messages
#include <cstring>  // explicit_bzero

#include "posix_internal.h"

namespace vorandel::platform {

bool writeMessage(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void writeProgress(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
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
