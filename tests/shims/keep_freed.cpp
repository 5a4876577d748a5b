// Preloaded into the program by the memory searches (LD_PRELOAD) so that memory it frees is
// never handed out again: whatever a buffer held when it was freed stays there until the run
// ends, where the search finds it. Without this, a copy left in freed memory is found or not
// as the allocator happens to reuse the block for something else, which hides a buffer that
// grew and left its old contents behind, or one freed without being wiped.
#include <malloc.h>  // malloc_usable_size

#include <cstdlib>
#include <cstring>

extern "C" {

void free(void*) {}

// The C library's own would free the old block; this one copies it and leaves it.
void* realloc(void* old, std::size_t size) {
    void* fresh = std::malloc(size == 0 ? 1 : size);
    if (fresh != nullptr && old != nullptr) {
        const std::size_t had = ::malloc_usable_size(old);
        std::memcpy(fresh, old, had < size ? had : size);
    }
    return fresh;
}

}  // extern "C"
