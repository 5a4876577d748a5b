// The temporary files that an interrupt (a signal, or Ctrl+C on Windows) must remove before
// the process ends, shared by both sides of the platform layer with their own kind of path.
//
// The cleanup runs where almost nothing is allowed: in a signal handler on POSIX systems. So
// the table is fixed in size, takes no lock and allocates nothing; it touches only lock-free
// atomics and copies of the paths. A run has at most one output open at a time; the spare
// slots cost nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace vorandel::platform {

template <class Char>
class InterruptSlots {
  public:
    static constexpr int SLOT_COUNT = 4;
    static constexpr std::size_t PATH_CHARACTERS = 4096;

    // The slot now holding `path`, inside the open folder `folder` where the side names its
    // files that way (or a whole path and -1), or -1 when every slot is taken or the path is
    // too long; that file is then removed by its output's own cleanup only, not by an
    // interrupt.
    int arm(std::intptr_t folder, const std::basic_string<Char>& path) {
        if (path.size() >= PATH_CHARACTERS) {
            return -1;
        }
        for (int i = 0; i < SLOT_COUNT; ++i) {
            Slot& slot = slots_[i];
            if (!slot.claimed.exchange(true)) {
                slot.folder = folder;
                std::memcpy(slot.path, path.c_str(), (path.size() + 1) * sizeof(Char));
                slot.armed.store(true);
                return i;
            }
        }
        return -1;
    }

    void disarm(int i) {
        if (i >= 0) {
            slots_[i].armed.store(false);
            slots_[i].claimed.store(false);
        }
    }

    // Calls `remove(folder, path)` for every armed slot. Safe in a signal handler when
    // `remove` is.
    template <class Remove>
    void removeArmed(Remove remove) {
        for (Slot& slot : slots_) {
            if (slot.armed.load()) {
                remove(slot.folder, slot.path);
            }
        }
    }

  private:
    struct Slot {
        std::atomic<bool> claimed{false};  // taken by an output
        std::atomic<bool> armed{false};    // `path` is complete: it may be removed
        std::intptr_t folder = -1;         // what `path` is relative to, where that is used
        Char path[PATH_CHARACTERS];
    };
    static_assert(std::atomic<bool>::is_always_lock_free,
                  "an interrupt may only touch lock-free atomics");

    Slot slots_[SLOT_COUNT];
};

}  // namespace vorandel::platform
