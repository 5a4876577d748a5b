// Wiping secrets once they are no longer needed: the master key, the subkeys and the key
// file's text. Declared apart from the rest of the platform layer, so that the SIMD kernels,
// compiled with flags of their own, take in nothing else of it.
#pragma once

#include <cstddef>

namespace vorandel::platform {

// Overwrites a secret in a way the compiler may not leave out. Not inline: a kernel compiled
// for a newer processor may call it without making a copy of its own.
void wipeSecret(void* bytes, std::size_t size);

template <class Secret>
void wipeSecret(Secret& secret) {
    wipeSecret(&secret, sizeof secret);
}

// Overwrites the stack below the caller's frame, as deep as the program's calls go, where the
// calls that returned left what their registers spilled: a SIMD kernel's subkeys among them.
// Called once a thread is done with the key.
void wipeUsedStack();

// Asks the system to keep the memory of a secret in RAM, out of the swap, where it lets the
// process (mlock, VirtualLock); nothing happens where it does not. The pages stay so until the
// process ends: the system does not count how many secrets share a page, so letting one go
// would let the others on it go too.
void keepOutOfSwap(const void* bytes, std::size_t size);

// Keeps a secret out of the swap while the scope it guards lasts, and wipes it when the scope
// is left, by a return or an exception; std::exit leaves without the wipe, so a path that
// ends the process wipes first.
class WipedOnLeaving {
  public:
    WipedOnLeaving(void* bytes, std::size_t size) : bytes_(bytes), size_(size) {
        keepOutOfSwap(bytes, size);
    }
    ~WipedOnLeaving() { wipeSecret(bytes_, size_); }
    WipedOnLeaving(const WipedOnLeaving&) = delete;
    WipedOnLeaving& operator=(const WipedOnLeaving&) = delete;

  private:
    void* bytes_;
    std::size_t size_;
};

}  // namespace vorandel::platform
