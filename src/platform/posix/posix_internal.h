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
#include <ctime>    // timespec
#include <optional>
#include <string>
#include <vector>

#include "platform/file_systems.h"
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

// ---- access lists (ownership.cpp judges them; linux/ or other_posix/ read them) ----------------

// An entry of a file's access list: whom it names, and what it lets them do (4 read, 2 write,
// 1 execute or search). The group class of a list with a mask (its named users and groups and
// its owning group) gets no more than the mask: the group bits that stat shows are the mask.
enum class AccessTag { Owner, User, OwningGroup, Group, Mask, Others };
struct AccessEntry {
    AccessTag tag;
    mode_t permissions;
    std::uint32_t id;  // the user or group that a User or Group entry names
};

// A file's access list beside its permission bits. No entries where it has none, as on a file
// system without lists; `known` false when it could not be read, so that nothing is taken for
// granted of it.
struct AccessList {
    bool known = true;
    std::vector<AccessEntry> entries;
};

// ---- ownership.cpp ---------------------------------------------------------------------------

// Who besides the owner may change or read the file open as `handle` under `path`, whose
// status is `status`: by its bits, its owner, its access list or a link under its name that
// another user made. `openFolder` is the folder that holds it, or the file a link under its
// name leads to, where someone else may replace it there (SmallFile::openFolder); else empty.
FileExposure exposureOf(const char* path, int handle, const struct stat& status,
                        std::string& openFolder);

// The permission bits of a file of this status and access list, no wider for anyone than the
// list: the owning group's bits its own entry's as the mask leaves them, not the mask, and the
// group's and others' bits no more than what each user and group the list names besides the
// owner may do, so that a file with these bits alone lets in no one that the list keeps out.
// The owner's bits alone where the list could not be read.
mode_t permissionBitsWithin(const struct stat& status, const AccessList& list);

// ---- file_times.cpp of linux/ or other_posix/ ------------------------------------------------

// The times a file's status holds, each read from the field the system names it by (st_mtim,
// or st_mtimespec on Apple systems).
struct StatusTimes {
    timespec accessed;
    timespec modified;
    timespec changed;
};
StatusTimes timesIn(const struct stat& status);

// ---- access_lists.cpp of linux/ or other_posix/ -----------------------------------------------

// The access list of the open file `handle`.
AccessList accessListOf(int handle);

// The access list of the file at `path`, through a link at its end as stat goes.
AccessList accessListAt(const char* path);

// The list that the folder open as `folder` (by `folderPath`, where the handle is one that
// names it only) gives each file made in it: the kernel then takes it for the umask, masks it
// by the new file's mode and gives the file its named users and groups.
AccessList defaultAccessListOf(int folder, const std::string& folderPath);

// Takes the open file's access list away, leaving its permission bits as they are; true when it
// has none left.
bool dropAccessList(int handle);

// ---- resources.cpp of linux/ or other_posix/ --------------------------------------------------
// (which define allocateBulkBuffer and usableProcessorCount of resources.h as well)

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

// How long a lock file or a temporary file whose maker cannot be shown gone stands before a
// run takes it for a leftover without asking: far longer than any run holds its lock or writes
// its file, and as long as a laptop may sleep with one, a stalled network hold it up.
inline constexpr std::int64_t UNPROVEN_LEFTOVER_SECONDS = 24 * 60 * 60;

// Whether nothing has changed the file for UNPROVEN_LEFTOVER_SECONDS by the folder's own clock
// (`folderNow`, lastChangeOf a file this run has just changed there; never this machine's
// clock, which may be days from the server's): both its modification time, which any program
// may set (a finished output has its input's), and its change time, which the system sets
// whenever the file changes, lie that long before it. A date past that now is a recent one;
// without a now, nothing is that old.
bool unchangedForADay(const struct stat& status, std::optional<std::int64_t> folderNow);

// A process as the files it makes name it: the boot it runs under (thisBoot), its PID and time
// namespaces (each as the inode number the kernel gives it: unique among the namespaces of one
// boot, and the same on every machine for the first namespace of each kind), its number there,
// and when it started (clock ticks after the boot as its time namespace counts them, the 22nd
// field of /proc/<pid>/stat), so that a number that another process took later is not taken
// for it. Each part is empty (0) where the system does not say.
struct ProcessIdentity {
    std::string boot;
    std::string pidns;
    std::string timens;
    long process = 0;
    std::string started;
};

// This process.
ProcessIdentity thisProcess();

// What this machine can show of the process `identity` names: that it still runs, that it has
// certainly ended (it ran under this boot and in this PID namespace, and no process has its
// number now, or the one that has it has ended or started at another time), or nothing: a
// process of another machine, boot or namespace, or one whose parts are not all known.
enum class ProcessFate { Runs, Gone, Unknown };
ProcessFate fateOf(const ProcessIdentity& identity);

// Marks the open file `handle`, just made, as this process's (an extended attribute,
// user.vorandel.maker: the boot, the namespaces, the process and its start); nothing where the
// file system takes no such attribute (sshfs, FAT), where this user may not write the file, or
// where the system has none.
void markMadeHere(int handle);

// Takes that mark off the file again, before the file takes a name of its own.
void removeMadeHereMark(int handle);

// The process whose mark the open file bears; nothing where it bears none.
std::optional<ProcessIdentity> markedMaker(int handle);

}  // namespace vorandel::platform
