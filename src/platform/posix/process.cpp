// What the process shows and leaves behind: its messages on standard output, the progress
// line on standard error, and secrets wiped from memory and from the stack, kept out of the
// swap and out of core files.
#include <sys/mman.h>      // mlock
#include <sys/resource.h>  // setrlimit: the core file's size
#include <unistd.h>        // isatty, sysconf
#if defined(__linux__)
#include <sys/prctl.h>  // prctl: whether the process may be dumped
#endif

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

void writeToStandardError(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void writeProgress(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// A core file would hold the master key and all that the run read. Not dumpable, the process
// also keeps other processes of the same user from reading its memory through ptrace or
// /proc; the fatal signals still end it as they always do, without the core.
void keepSecretsOutOfCrashDumps() {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
#if defined(__linux__)
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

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
