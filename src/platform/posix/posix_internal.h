// What the files of the POSIX side share with each other and with no other part of the
// program: the descriptor behind a NativeHandle, the loop that repeats a call until it is
// done, the interrupt slots, and what one concern's file asks of another's.
//
// What Linux does its own way is in ../linux/, and on any other POSIX system the plain ways of
// ../other_posix/ stand in for it, as CMakeLists.txt chooses: the declarations under the
// banners that name those folders. A port to another system gives those functions a folder
// of its own, and leaves the rest as it is.
#pragma once

#include <pthread.h>    // pthread_sigmask
#include <signal.h>     // sigset_t
#include <sys/stat.h>   // struct stat, mode_t
#include <sys/types.h>  // ssize_t

#include <cerrno>   // errno, EINTR
#include <cstddef>  // std::size_t
#include <cstdint>  // std::uint64_t
#include <optional>
#include <string>

#include "platform/interrupt_slots.h"
#include "platform/platform.h"

namespace vorandel::platform {

inline constexpr mode_t OWNER_ONLY_MODE = 0600;
inline constexpr mode_t PERMISSION_BITS = 0777;

inline int descriptor(NativeHandle handle) {
    return static_cast<int>(handle);
}

// ---- system_calls.cpp ------------------------------------------------------------------------

// Repeats `call(done)`, a read or write of what is left from `done` on, until the whole size
// is done, a call returns 0 (the end of a file), or one fails with anything but EINTR.
template <class Call>
IoResult repeatUntilDone(std::size_t size, Call call) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t count = call(done);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {done, true, errno};
        }
        if (count == 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    return {done, false};
}

bool writeAllTo(int handle, const unsigned char* data, std::size_t size);

bool sameFile(const struct stat& one, const struct stat& other);

// ---- interrupts.cpp --------------------------------------------------------------------------

// The temporary files that a signal removes, each named relative to its open folder.
extern InterruptSlots<char> interruptSlots;

// The fatal signals that the handler catches, and that InterruptsHeldOff holds back.
sigset_t fatalSignals();

// Holds the fatal signals back on this thread, so that a file is never left between being
// created and being armed for removal.
class InterruptsHeldOff {
  public:
    InterruptsHeldOff() {
        const sigset_t signals = fatalSignals();
        ::pthread_sigmask(SIG_BLOCK, &signals, &previous_);
    }
    ~InterruptsHeldOff() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptsHeldOff(const InterruptsHeldOff&) = delete;
    InterruptsHeldOff& operator=(const InterruptsHeldOff&) = delete;

  private:
    sigset_t previous_;
};

// ---- ownership.cpp ---------------------------------------------------------------------------

// Who besides the owner may change or read the file at `path`, whose status is `status`.
FileExposure exposureOf(const char* path, const struct stat& status);

// ---- file_systems.cpp ------------------------------------------------------------------------

// Whether `one` and `other` are the same name in the same folder but for letter case, in a
// folder that is not shown to tell such names apart.
bool sameNameButForCase(const std::string& one, const std::string& other);

// ---- file_systems.cpp of linux/ or other_posix/ -----------------------------------------------

// Whether the file system that holds the open file `handle` keeps permissions, so that a
// chmod can change who may read the file.
bool fileSystemKeepsPermissions(int handle);

// Whether the file system that holds the open file or folder `handle` may be shared with other
// machines, each a client of its own: a network file system, where a flock that one machine
// takes may be that machine's alone, and clocks differ. True where that is not known.
bool sharedWithOtherMachines(int handle);

// Whether the folder `folder` tells apart names that differ only in letter case, as far as its
// file system's type shows it; nothing where the type does not say.
std::optional<bool> typeTellsCaseApart(const std::string& folder);

// ---- resources.cpp of linux/ or other_posix/ --------------------------------------------------
// (which define allocateBulkBuffer and usableProcessorCount of platform.h as well)

// The room the process's memory cgroup leaves it; the largest number where there is none.
std::uint64_t cgroupRoom();

// The address space the process has taken already, in bytes; 0 where that is not known.
std::uint64_t addressSpaceTaken();

// ---- machine_identity.cpp of linux/ or other_posix/ -------------------------------------------

// The id that the system keeps for this installation (a machine id), so that two machines of
// one host name differ; empty where it keeps none.
std::string installationId();

// This boot of the machine; empty where the system gives no way to tell one from the next.
// Clones of one machine share it when they were started from one image of its memory, and
// the containers of one machine always do.
std::string thisBoot();

// This process's PID namespace and its time namespace, each as the id that tells it from the
// other namespaces of this boot; empty where the system shows none. The first namespace of
// each kind has the same id on every machine.
std::string pidNamespace();
std::string timeNamespace();

// When this process started, in clock ticks after the boot as its time namespace counts
// them; empty where that is not known. With the process number, it tells this process from
// any that has the number later in the boot.
std::string startOfThisProcess();

// What the system shows of the process that has the number `process` in this process's PID
// namespace.
struct ProcessSeen {
    bool shown = false;   // false: nothing could be read, or not for this namespace's numbers
    bool ended = false;   // it has ended, and its parent has yet to take note
    std::string started;  // as startOfThisProcess gives it
};
ProcessSeen processNumbered(long process);

// ---- writeback.cpp of linux/ or other_posix/ --------------------------------------------------

// Asks the system to start writing these bytes of the file to the disk, without waiting.
void startWritingBack(int handle, std::uint64_t offset, std::size_t size);

// Waits until these bytes of the file are written to the disk, and drops them from the cache.
void settleWritingBack(int handle, std::uint64_t offset, std::size_t size);

// Waits until the file's data, and what it takes to read it back, is on the disk.
bool syncWrittenData(int handle);

}  // namespace vorandel::platform
