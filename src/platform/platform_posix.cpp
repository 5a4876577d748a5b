// POSIX side of the platform layer: file descriptors and the *at calls relative to an open
// folder, fsync and rename, flock, signals, getrandom, and on Linux the memory cgroup.
#include <dirent.h>        // fdopendir, readdir: listing a folder
#include <fcntl.h>         // open, openat and their flags
#include <grp.h>           // getgrgid_r: who is in a group
#include <pthread.h>       // pthread_sigmask
#include <pwd.h>           // getpwnam_r, getpwent: users and their groups
#include <sched.h>         // sched_getaffinity
#include <sys/file.h>      // flock
#include <sys/mman.h>      // madvise
#include <sys/random.h>    // getrandom
#include <sys/resource.h>  // getrlimit
#include <sys/stat.h>      // fstat, fstatat, fchmod
#include <unistd.h>        // read, write, close, unlinkat, linkat, renameat, fsync

#if defined(__linux__)
#include <linux/fs.h>       // FS_IOC_GETFLAGS: a folder's case-folding flag
#include <sys/ioctl.h>      // ioctl
#include <sys/statfs.h>     // fstatfs: which file system holds a file
#include <sys/sysmacros.h>  // major, minor: a file's device in /proc/self/mountinfo
#endif

#include <algorithm>  // std::min, std::max, std::equal
#include <atomic>     // the progress width an interrupt reads
#include <cerrno>     // errno, the reason each call gives
#include <chrono>     // the bounded waits for a lock
#include <csignal>    // std::signal
#include <cstdio>     // std::fwrite of messages
#include <cstdlib>    // std::malloc, std::aligned_alloc, std::free: bulk buffers
#include <cstring>    // std::strerror
#include <ctime>      // std::time: how old a stale temporary file is
#include <limits>     // std::numeric_limits
#include <thread>     // sleep_for between tries; hardware_concurrency

#include "interrupt_slots.h"
#include "paths.h"
#include "platform.h"
#include "replace_steps.h"
#include "temporary_name.h"

namespace vorandel::platform {

namespace {

constexpr mode_t OWNER_ONLY_MODE = 0600;
constexpr mode_t PERMISSION_BITS = 0777;

int descriptor(NativeHandle handle) {
    return static_cast<int>(handle);
}

// ---- Interrupts ------------------------------------------------------------------------------

// What a signal must clean up, the program's only global state, since a signal handler can
// reach nothing else: the temporary files, and the width of the progress line on the terminal.
InterruptSlots<char> interruptSlots;
std::atomic<std::size_t> progressWidth{0};
static_assert(std::atomic<std::size_t>::is_always_lock_free,
              "an interrupt may only touch lock-free atomics");

// The signals whose default action ends the process and that a handler can catch: each of
// them removes the temporary files first. SIGPIPE and SIGXFSZ are not here: they are ignored.
sigset_t fatalSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (int signalNumber :
         {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGUSR1, SIGSEGV,
          SIGUSR2, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS}) {
        sigaddset(&signals, signalNumber);
    }
#if defined(__linux__)
    for (int signalNumber : {SIGSTKFLT, SIGPWR, SIGPOLL}) {
        sigaddset(&signals, signalNumber);
    }
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        sigaddset(&signals, signalNumber);
    }
#endif
    return signals;
}

// Writes spaces over the progress line and goes back to its start, with write() alone.
void eraseProgressLine() {
    static constexpr char SPACES[] =
        "                                                                ";
    std::size_t left = progressWidth.exchange(0);
    if (left == 0) {
        return;
    }
    ssize_t ignored = ::write(STDERR_FILENO, "\r", 1);
    while (left > 0 && ignored >= 0) {
        const std::size_t count = std::min(left, sizeof SPACES - 1);
        ignored = ::write(STDERR_FILENO, SPACES, count);
        left -= count;
    }
    ignored = ::write(STDERR_FILENO, "\r", 1);
    (void)ignored;
}

// Runs with every fatal signal blocked, so that a second one, however soon it comes, waits
// until the files are gone, and on a stack of its own (SignalStack). Then the signal's
// default action is restored and the signal raised again, to end the process with the status
// it always gives; it is delivered as soon as it is unblocked. Only async-signal-safe calls.
extern "C" void removeTemporariesAndStop(int signalNumber) {
    interruptSlots.removeArmed([](std::intptr_t folder, const char* name) {
        ::unlinkat(static_cast<int>(folder), name, 0);
    });
    eraseProgressLine();
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    ::raise(signalNumber);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
}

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

}  // namespace

void ignoreSignalsOfFailedWrites() {
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

void removeTemporaryFilesOnInterrupt() {
    struct sigaction handler {};
    handler.sa_handler = removeTemporariesAndStop;
    handler.sa_mask = fatalSignals();
    // On the thread's SignalStack, where it has one: a stack overflow leaves no room on its own.
    handler.sa_flags = SA_ONSTACK;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        struct sigaction current {};
        // nohup and shells that start background jobs leave some signals ignored on purpose.
        if (!sigismember(&handler.sa_mask, signalNumber) ||
            ::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        ::sigaction(signalNumber, &handler, nullptr);
    }
}

namespace {
constexpr std::size_t SIGNAL_STACK_BYTES = 64 * 1024;
}  // namespace

SignalStack::SignalStack() {
    memory_ = std::malloc(SIGNAL_STACK_BYTES);
    if (memory_ == nullptr) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = memory_;
    stack.ss_size = SIGNAL_STACK_BYTES;
    if (::sigaltstack(&stack, nullptr) != 0) {
        std::free(memory_);
        memory_ = nullptr;
    }
}

SignalStack::~SignalStack() {
    if (memory_ != nullptr) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        std::free(memory_);
    }
}

void noteProgressWidth(std::size_t width) {
    progressWidth.store(width);
}

// ---- Reading and writing ---------------------------------------------------------------------

namespace {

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

bool writeAllTo(int handle, const unsigned char* data, std::size_t size) {
    const IoResult written = repeatUntilDone(
        size, [&](std::size_t done) { return ::write(handle, data + done, size - done); });
    return !written.failed && written.count == size;
}

bool sameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The whole of a small text file such as those under /proc, with plain calls; empty when it
// cannot be read.
std::string textOf(const std::string& path) {
    constexpr std::size_t MOST_BYTES = 4 * 1024 * 1024;
    std::string text;
    const int handle = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) {
        return text;
    }
    char piece[4096];
    while (text.size() < MOST_BYTES) {
        const ssize_t count = ::read(handle, piece, sizeof piece);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        text.append(piece, static_cast<std::size_t>(count));
    }
    ::close(handle);
    return text;
}

// The parts of `text` between the separator characters in `separators`, empty ones left out.
std::vector<std::string_view> partsOf(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find_first_of(separators, start), text.size());
        if (end > start) {
            parts.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// The decimal number `text` begins with; nothing when it begins with none ("max", say).
std::optional<std::uint64_t> numberOf(std::string_view text) {
    std::uint64_t number = 0;
    std::size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        number = number * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    }
    return digits == 0 ? std::nullopt : std::optional<std::uint64_t>(number);
}

#if defined(__linux__)
// A line of /proc/self/mountinfo: "id parent major:minor root mountpoint options ... - type
// source options".
struct Mount {
    std::string device;  // major:minor
    std::string root;
    std::string point;
    std::string type;
    std::string options;
};

std::vector<Mount> mountsOfThisProcess() {
    std::vector<Mount> mounts;
    const std::string text = textOf("/proc/self/mountinfo");
    for (std::string_view line : partsOf(text, "\n")) {
        const std::size_t separator = line.find(" - ");
        if (separator == std::string_view::npos) {
            continue;
        }
        const std::vector<std::string_view> before = partsOf(line.substr(0, separator), " ");
        const std::vector<std::string_view> after = partsOf(line.substr(separator + 3), " ");
        if (before.size() >= 5 && after.size() >= 3) {
            mounts.push_back({std::string(before[2]), std::string(before[3]),
                              std::string(before[4]), std::string(after[0]),
                              std::string(after[2])});
        }
    }
    return mounts;
}

bool listsWord(std::string_view list, std::string_view word) {
    for (std::string_view item : partsOf(list, ",")) {
        if (item == word) {
            return true;
        }
    }
    return false;
}
#endif

// ---- Who may change a file -------------------------------------------------------------------

// Whether the group `group` has a member other than `owner`, judged as ssh judges a group that
// may write a key: only a group whose one member is the owner (a private group, as a 002 umask
// goes with) is no one else. A group that cannot be looked up, or that has no member at all,
// is not shown to be private.
bool groupHasOtherMember(gid_t group, uid_t owner) {
    std::vector<char> buffer(16 * 1024);
    struct group entry {};
    struct group* found = nullptr;
    while (::getgrgid_r(group, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
        buffer.resize(buffer.size() * 2);
    }
    if (found == nullptr) {
        return true;
    }
    bool ownerIsMember = false;
    std::vector<char> userBuffer(16 * 1024);
    for (char** name = entry.gr_mem; *name != nullptr; ++name) {
        struct passwd user {};
        struct passwd* member = nullptr;
        if (::getpwnam_r(*name, &user, userBuffer.data(), userBuffer.size(), &member) != 0 ||
            member == nullptr || member->pw_uid != owner) {
            return true;
        }
        ownerIsMember = true;
    }
    // Those whose primary group it is.
    bool other = false;
    ::setpwent();
    while (const struct passwd* user = ::getpwent()) {
        if (user->pw_gid == group) {
            other = other || user->pw_uid != owner;
            ownerIsMember = ownerIsMember || user->pw_uid == owner;
        }
    }
    ::endpwent();
    return other || !ownerIsMember;
}

bool ownedByOthers(uid_t owner) {
    return owner != ::geteuid() && owner != 0;
}

// Group and others by their permission bits: `forOthers` (S_IWOTH or S_IROTH) and
// `forGroup` (S_IWGRP or S_IRGRP).
bool othersHave(const struct stat& status, mode_t forOthers, mode_t forGroup) {
    return (status.st_mode & forOthers) != 0 ||
           ((status.st_mode & forGroup) != 0 && groupHasOtherMember(status.st_gid, status.st_uid));
}

// A file's owner may change it whatever its bits, and so may whoever its bits let write it.
bool othersMayWrite(const struct stat& status) {
    return ownedByOthers(status.st_uid) || othersHave(status, S_IWOTH, S_IWGRP);
}

// Whether someone else may put another file under a name in this folder, one owned by
// `fileOwner`: its owner may, unless that is this user or root, and so may whoever may write
// it, unless it is sticky and the file is this user's, which only this user may then move.
bool folderLetsOthersReplace(const struct stat& folder, uid_t fileOwner) {
    if (ownedByOthers(folder.st_uid)) {
        return true;
    }
    const bool sticky = (folder.st_mode & S_ISVTX) != 0;
    return othersHave(folder, S_IWOTH, S_IWGRP) && !(sticky && fileOwner == ::geteuid());
}

bool folderOfPathLetsOthersReplace(const std::string& path, uid_t fileOwner) {
    struct stat folder {};
    return ::stat(folderPath(directoryOf(path)).c_str(), &folder) != 0 ||
           folderLetsOthersReplace(folder, fileOwner);
}

// A link to the file is someone else's choice when another user made it, and the file it
// leads to may be swapped when its folder lets others do that.
bool linkLetsOthersChoose(const char* path, uid_t fileOwner) {
    struct stat link {};
    if (::lstat(path, &link) != 0) {
        return true;
    }
    if (!S_ISLNK(link.st_mode)) {
        return false;
    }
    if (ownedByOthers(link.st_uid)) {
        return true;
    }
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) {
        return true;
    }
    const bool replaceable = folderOfPathLetsOthersReplace(resolved, fileOwner);
    std::free(resolved);
    return replaceable;
}

FileExposure exposureOf(const char* path, const struct stat& status) {
    if (othersMayWrite(status) || folderOfPathLetsOthersReplace(path, status.st_uid) ||
        linkLetsOthersChoose(path, status.st_uid)) {
        return FileExposure::ControlledByOthers;
    }
    return othersHave(status, S_IROTH, S_IRGRP) ? FileExposure::ReadableByOthers
                                                : FileExposure::Private;
}

#if defined(__linux__)
// The file system type of the mount that holds `device`.
std::string mountTypeOf(dev_t device) {
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    for (const Mount& mount : mountsOfThisProcess()) {
        if (mount.device == wanted) {
            return mount.type;
        }
    }
    return {};
}
#endif

// FAT and exFAT keep no permissions: the kernel's drivers, and FUSE drivers of block devices
// (fuseblk, the type FUSE gives such drivers, ntfs-3g without its permissions option alike),
// take them from the mount's options and let chmod change nothing.
bool fileSystemKeepsPermissions(int handle) {
#if defined(__linux__)
    constexpr long MSDOS_MAGIC = 0x4d44;
    constexpr long EXFAT_MAGIC = 0x2011BAB0;
    constexpr long FUSE_MAGIC = 0x65735546;
    struct statfs system {};
    struct stat status {};
    if (::fstatfs(handle, &system) != 0 || ::fstat(handle, &status) != 0) {
        return true;
    }
    const long type = static_cast<long>(system.f_type);
    if (type == MSDOS_MAGIC || type == EXFAT_MAGIC) {
        return false;
    }
    if (type == FUSE_MAGIC) {
        const std::string mountType = mountTypeOf(status.st_dev);
        return !(mountType == "fuseblk" || mountType == "fuse.fusefat" ||
                 mountType == "fuse.exfat" || mountType == "fuse.vfat");
    }
#else
    (void)handle;
#endif
    return true;
}

// ---- Names and letter case -------------------------------------------------------------------

char lowerCaseLetter(char character) {
    return character >= 'A' && character <= 'Z' ? static_cast<char>(character - 'A' + 'a')
                                                : character;
}

std::string withLetterCaseSwapped(std::string name) {
    for (char& character : name) {
        if (character >= 'a' && character <= 'z') {
            character = static_cast<char>(character - 'a' + 'A');
        } else {
            character = lowerCaseLetter(character);
        }
    }
    return name;
}

bool equalIgnoringLetterCase(std::string_view one, std::string_view other) {
    return one.size() == other.size() &&
           std::equal(one.begin(), one.end(), other.begin(),
                      [](char a, char b) { return lowerCaseLetter(a) == lowerCaseLetter(b); });
}

// Whether the folder `folder` is shown to tell apart names that differ only in letter case,
// `existing` being a name in it. The file systems that always do, and those whose folders
// say whether they fold case (ext4, f2fs and tmpfs), answer by their type; anywhere else,
// only a name with its case swapped that is not there shows it.
bool folderTellsCaseApart(const std::string& folder, const std::string& existing) {
#if defined(__linux__)
    constexpr long EXT_MAGIC = 0xEF53;
    constexpr long F2FS_MAGIC = static_cast<long>(0xF2F52010);
    constexpr long TMPFS_MAGIC = 0x01021994;
    constexpr long BTRFS_MAGIC = static_cast<long>(0x9123683E);
    constexpr long XFS_MAGIC = 0x58465342;
    constexpr int CASEFOLD_FLAG = 0x40000000;  // FS_CASEFOLD_FL
    struct statfs system {};
    if (::statfs(folder.c_str(), &system) == 0) {
        const long type = static_cast<long>(system.f_type);
        if (type == BTRFS_MAGIC || type == XFS_MAGIC) {
            return true;
        }
        if (type == EXT_MAGIC || type == F2FS_MAGIC || type == TMPFS_MAGIC) {
            const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int flags = 0;
            const bool known = handle >= 0 && ::ioctl(handle, FS_IOC_GETFLAGS, &flags) == 0;
            if (handle >= 0) {
                ::close(handle);
            }
            return !known || (flags & CASEFOLD_FLAG) == 0;
        }
    }
#endif
    const std::string swapped = withLetterCaseSwapped(existing);
    struct stat status {};
    return swapped == existing ||
           (::lstat((folder + "/" + swapped).c_str(), &status) != 0 && errno == ENOENT);
}

// Whether `one` and `other` are the same name in the same folder but for letter case, in a
// folder that is not shown to tell such names apart.
bool sameNameButForCase(const std::string& one, const std::string& other) {
    const std::string_view oneName = fileNameOf(one);
    if (!equalIgnoringLetterCase(oneName, fileNameOf(other))) {
        return false;
    }
    const std::string oneFolder = folderPath(directoryOf(one));
    struct stat first {};
    struct stat second {};
    if (::stat(oneFolder.c_str(), &first) != 0 ||
        ::stat(folderPath(directoryOf(other)).c_str(), &second) != 0 || !sameFile(first, second)) {
        return false;
    }
    return !folderTellsCaseApart(oneFolder, std::string(oneName));
}

}  // namespace

std::string storedFileName(std::string_view path) {
    return std::string(path);
}

// ---- Memory and processors -------------------------------------------------------------------

namespace {

#if defined(__linux__)
// A number from a cgroup file: "max" (no limit) and anything unreadable give nothing.
std::optional<std::uint64_t> cgroupNumber(const std::string& path) {
    return numberOf(textOf(path));
}

// The page cache that the cgroup may take back at once, from its memory.stat.
std::uint64_t reclaimableBytes(const std::string& folder, std::string_view key) {
    const std::string text = textOf(folder + "/memory.stat");
    for (std::string_view line : partsOf(text, "\n")) {
        const std::vector<std::string_view> words = partsOf(line, " ");
        if (words.size() == 2 && words[0] == key) {
            return numberOf(words[1]).value_or(0);
        }
    }
    return 0;
}

// The least room under the limits of `folder` and each folder above it up to `top`, where a
// cgroup's limit and use are in `limitFile` and `usageFile`.
std::uint64_t roomInCgroups(std::string folder, const std::string& top, const char* limitFile,
                            const char* usageFile, const char* reclaimableKey) {
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
    for (;;) {
        const std::optional<std::uint64_t> limit = cgroupNumber(folder + "/" + limitFile);
        const std::optional<std::uint64_t> usage = cgroupNumber(folder + "/" + usageFile);
        if (limit && usage) {
            const std::uint64_t used =
                *usage - std::min(*usage, reclaimableBytes(folder, reclaimableKey));
            room = std::min(room, *limit > used ? *limit - used : 0);
        }
        if (folder.size() <= top.size()) {
            return room;
        }
        folder = folder.substr(0, folder.rfind('/'));
    }
}

// The room the process's memory cgroup leaves it, version 2 or version 1, whichever holds
// the memory controller. /proc/self/cgroup has "0::/path" for version 2 and
// "4:memory:/path" for version 1; the path is below the root of the hierarchy's mount.
std::uint64_t cgroupRoom() {
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
    const std::vector<Mount> mounts = mountsOfThisProcess();
    const std::string groups = textOf("/proc/self/cgroup");
    for (std::string_view line : partsOf(groups, "\n")) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) {
            continue;
        }
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string path(line.substr(second + 1));
        const bool version2 = controllers.empty();
        if (!version2 && !listsWord(controllers, "memory")) {
            continue;
        }
        for (const Mount& mount : mounts) {
            const bool matches = version2
                                     ? mount.type == "cgroup2"
                                     : mount.type == "cgroup" && listsWord(mount.options, "memory");
            if (!matches || path.compare(0, mount.root.size(), mount.root) != 0) {
                continue;
            }
            const std::string below = mount.root == "/" ? path : path.substr(mount.root.size());
            const std::string folder = mount.point + (below == "/" ? "" : below);
            room = std::min(
                room, version2 ? roomInCgroups(folder, mount.point, "memory.max", "memory.current",
                                               "inactive_file")
                               : roomInCgroups(folder, mount.point, "memory.limit_in_bytes",
                                               "memory.usage_in_bytes", "total_inactive_file"));
        }
    }
    return room;
}
#endif

// The room under RLIMIT_AS, less the address space already taken.
std::uint64_t addressSpaceRoom() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    std::uint64_t taken = 0;
#if defined(__linux__)
    // The first number of statm is the address space taken, in pages.
    taken = numberOf(textOf("/proc/self/statm")).value_or(0) *
            static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
#endif
    const auto bound = static_cast<std::uint64_t>(limit.rlim_cur);
    return bound > taken ? bound - taken : 0;
}

}  // namespace

BulkBuffer allocateBulkBuffer(std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t HUGE_PAGE_BYTES = 2 * 1024 * 1024;
    if (size >= HUGE_PAGE_BYTES) {
        const std::size_t rounded =
            (size + HUGE_PAGE_BYTES - 1) / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES;
        void* memory = std::aligned_alloc(HUGE_PAGE_BYTES, rounded);
        if (memory != nullptr) {
            // Only a request: the buffer works the same in small pages.
            ::madvise(memory, rounded, MADV_HUGEPAGE);
        }
        return BulkBuffer(static_cast<unsigned char*>(memory));
    }
#endif
    return BulkBuffer(static_cast<unsigned char*>(std::malloc(size)));
}

std::uint64_t availableMemoryBytes() {
    std::uint64_t room = addressSpaceRoom();
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageBytes = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageBytes > 0) {
        room = std::min(room,
                        static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageBytes));
    }
#if defined(__linux__)
    room = std::min(room, cgroupRoom());
#endif
    return room;
}

unsigned usableProcessorCount() {
#if defined(__linux__)
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

// ---- Small files and who may change them -----------------------------------------------------

SmallFile readSmallFile(const char* path, std::size_t maxBytes) {
    SmallFile file{SmallFileStatus::Read, {}, FileExposure::Private, true, 0};
    // Non-blocking, so that a named pipe cannot hold the run in open().
    const int handle = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (handle < 0) {
        file.error = errno;
        file.status = errno == ENOENT ? SmallFileStatus::Missing : SmallFileStatus::Unreadable;
        return file;
    }
    struct stat status {};
    if (::fstat(handle, &status) != 0) {
        file.error = errno;
        file.status = SmallFileStatus::Unreadable;
    } else if (!S_ISREG(status.st_mode)) {
        file.error = S_ISDIR(status.st_mode) ? EISDIR : 0;
        file.status = SmallFileStatus::NotRegular;
    } else {
        file.exposure = exposureOf(path, status);
        file.permissionsKept = fileSystemKeepsPermissions(handle);
        file.bytes.resize(maxBytes);
        const IoResult read = repeatUntilDone(maxBytes, [&](std::size_t done) {
            return ::read(handle, file.bytes.data() + done, maxBytes - done);
        });
        file.bytes.resize(read.count);
        if (read.failed) {
            file.error = read.error;
            file.status = SmallFileStatus::Unreadable;
        }
    }
    ::close(handle);
    return file;
}

bool othersMayReplaceFilesIn(const std::string& directory) {
    struct stat folder {};
    return ::stat(folderPath(directory).c_str(), &folder) == 0 &&
           folderLetsOthersReplace(folder, ::geteuid());
}

// ---- InputFile -------------------------------------------------------------------------------

InputFile::InputFile(const char* path) : path_(path) {
    const int handle = ::open(path, O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        openError_ = errno;
        return;
    }
    struct stat status {};
    if (::fstat(handle, &status) != 0 || S_ISDIR(status.st_mode)) {
        openError_ = S_ISDIR(status.st_mode) ? EISDIR : errno;
        ::close(handle);
        return;
    }
    handle_ = handle;
}

InputFile::~InputFile() {
    if (isOpen()) {
        ::close(descriptor(handle_));
    }
}

IoResult InputFile::read(unsigned char* buffer, std::size_t size) {
    return repeatUntilDone(size, [&](std::size_t done) {
        return ::read(descriptor(handle_), buffer + done, size - done);
    });
}

IoResult InputFile::readAt(unsigned char* buffer, std::size_t size, std::uint64_t offset) {
    return repeatUntilDone(size, [&](std::size_t done) {
        return ::pread(descriptor(handle_), buffer + done, size - done,
                       static_cast<off_t>(offset + done));
    });
}

bool InputFile::seekTo(std::uint64_t offset) {
    return ::lseek(descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::optional<std::uint64_t> InputFile::size() const {
    struct stat status {};
    if (::fstat(descriptor(handle_), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

FileTimes InputFile::times() const {
    struct stat status {};
    if (::fstat(descriptor(handle_), &status) != 0) {
        return {};
    }
    auto nanoseconds = [](const timespec& time) {
        return static_cast<std::uint64_t>(time.tv_sec) * 1000000000u +
               static_cast<std::uint64_t>(time.tv_nsec);
    };
    return {nanoseconds(status.st_atim), nanoseconds(status.st_mtim), true};
}

OutputAccess InputFile::outputAccess() const {
    struct stat status {};
    if (::fstat(descriptor(handle_), &status) != 0) {
        return OWNER_ONLY;
    }
    return {false, static_cast<std::uint32_t>(status.st_mode & PERMISSION_BITS)};
}

bool InputFile::isSameFileAs(const char* path) const {
    struct stat mine {};
    struct stat other {};
    if (::fstat(descriptor(handle_), &mine) != 0) {
        return false;
    }
    // Some file systems that ignore case give each spelling of a name a number of its own.
    return (::stat(path, &other) == 0 && sameFile(mine, other)) || sameNameButForCase(path_, path);
}

// ---- The output's folder and the steps of replacing a file in it -----------------------------

OutputFolder::OutputFolder(std::string directory) : directory_(std::move(directory)) {
    const std::string path = folderPath(directory_);
    int handle = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#if defined(O_PATH)
    // A folder this user may write but not list still takes files.
    if (handle < 0 && errno == EACCES) {
        handle = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
#endif
    handle_ = handle < 0 ? NO_HANDLE : handle;
}

OutputFolder::~OutputFolder() {
    if (isOpen()) {
        ::close(descriptor(handle_));
    }
}

bool OutputFolder::isOpen() const {
    return handle_ != NO_HANDLE;
}

Presence presenceOf(const OutputFolder& folder, const std::string& name) {
    struct stat status {};
    if (::fstatat(descriptor(folder.handle()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return Presence::Present;
    }
    return errno == ENOENT ? Presence::Absent : Presence::Unknown;
}

NewName linkAs(const OutputFolder& folder, const std::string& name, const std::string& newName) {
    const int at = descriptor(folder.handle());
    struct stat status {};
    if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        return NewName::Failed;
    }
    if (::linkat(at, name.c_str(), at, newName.c_str(), 0) != 0) {
        return errno == EEXIST ? NewName::Taken : NewName::Failed;
    }
    // The same file as the target until the target is replaced: tightening it is harmless.
    // Where it cannot be tightened, the second name goes again, and the key is copied instead.
    if (::fchmodat(at, newName.c_str(), OWNER_ONLY_MODE, 0) != 0) {
        ::unlinkat(at, newName.c_str(), 0);
        return NewName::Failed;
    }
    return NewName::Made;
}

NativeHandle openToCopy(const OutputFolder& folder, const std::string& name) {
    const int handle = ::openat(descriptor(folder.handle()), name.c_str(),
                                O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (handle < 0) {
        return NO_HANDLE;
    }
    struct stat status {};
    if (::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(handle);
        return NO_HANDLE;
    }
    return handle;
}

IoResult readSome(NativeHandle handle, unsigned char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t count = ::read(descriptor(handle), buffer, size);
        if (count >= 0) {
            return {static_cast<std::size_t>(count), false};
        }
        if (errno != EINTR) {
            return {0, true, errno};
        }
    }
}

bool writeAll(NativeHandle handle, const unsigned char* data, std::size_t size) {
    return writeAllTo(descriptor(handle), data, size);
}

bool flushFile(NativeHandle handle) {
    return ::fsync(descriptor(handle)) == 0;
}

bool closeFile(NativeHandle handle) {
    return ::close(descriptor(handle)) == 0;
}

void removeFile(const OutputFolder& folder, const std::string& name) {
    ::unlinkat(descriptor(folder.handle()), name.c_str(), 0);
}

// Every name that fits is taken as it is.
bool keepsNameAsGiven(const std::string& name) {
    if (name.empty()) {
        errno = EISDIR;
        return false;
    }
    return true;
}

// A rename replaces a file whatever its mode, as every POSIX tool that writes a whole new
// file does.
bool cannotBeReplaced(const OutputFolder& folder, const std::string& name) {
    struct stat status {};
    if (::fstatat(descriptor(folder.handle()), name.c_str(), &status, 0) == 0 &&
        S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return true;
    }
    return false;
}

OutputAccess narrowedToReplaced(const OutputFolder& folder, const std::string& name,
                                OutputAccess access) {
    struct stat status {};
    if (!access.ownerOnly &&
        ::fstatat(descriptor(folder.handle()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
        access.mode &= static_cast<std::uint32_t>(status.st_mode & PERMISSION_BITS);
    }
    return access;
}

namespace {

// 0600 whatever the umask. A file system that ignores the mode (exFAT: the mount's options
// give every file the same bits) or refuses to change it (FAT) holds it only where those
// bits leave group and others out.
bool madeOwnerOnly(int handle) {
    ::fchmod(handle, OWNER_ONLY_MODE);
    struct stat status {};
    return ::fstat(handle, &status) == 0 && (status.st_mode & 077) == 0;
}

}  // namespace

// Owner-only files are owner-only before anything is written to them, or not made at all.
NativeHandle createArmedFile(const OutputFolder& folder, const std::string& name,
                             const OutputAccess& access, int& signalSlot, bool& nameTaken) {
    const InterruptsHeldOff heldOff;
    const int at = descriptor(folder.handle());
    const mode_t mode = access.ownerOnly ? OWNER_ONLY_MODE : static_cast<mode_t>(access.mode);
    // O_EXCL: never reuse or follow a name that someone else put there.
    const int handle = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    nameTaken = handle < 0 && errno == EEXIST;
    if (handle < 0) {
        return NO_HANDLE;
    }
    signalSlot = interruptSlots.arm(at, name);
    // Held while the maker lives, so that removeStaleTemporaries passes it over. A file system
    // without locks leaves it unheld; the file's fresh time then protects it.
    ::flock(handle, LOCK_EX | LOCK_NB);
    if (access.ownerOnly && !madeOwnerOnly(handle)) {
        ::close(handle);
        ::unlinkat(at, name.c_str(), 0);
        disarm(signalSlot);
        signalSlot = -1;
        // The file system ignored the mode: as a system that refuses it would say.
        errno = EPERM;
        return NO_HANDLE;
    }
    return handle;
}

void disarm(int signalSlot) {
    interruptSlots.disarm(signalSlot);
}

// A folder that cannot be opened for reading, and a file system that syncs no folders, leave
// nothing to do; only an error of the disk is a failure.
bool syncFolder(const OutputFolder& folder) {
    const int at = descriptor(folder.handle());
    if (::fsync(at) == 0) {
        return true;
    }
    if (errno == EBADF) {
        // Held by path only (O_PATH): a descriptor that may be synced.
        const int handle = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (handle < 0) {
            return true;
        }
        const bool synced = ::fsync(handle) == 0 || (errno != EIO && errno != ENOSPC);
        ::close(handle);
        return synced;
    }
    return errno != EIO && errno != ENOSPC;
}

std::vector<std::string> namesIn(const OutputFolder& folder) {
    std::vector<std::string> names;
    // A descriptor of its own, so that the listing starts at the beginning.
    const int handle =
        ::openat(descriptor(folder.handle()), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* listing = handle < 0 ? nullptr : ::fdopendir(handle);
    if (listing == nullptr) {
        if (handle >= 0) {
            ::close(handle);
        }
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    return names;
}

namespace {

// A temporary file untouched this long is no longer in the making: its maker has had far more
// than the moment between creating the file and taking hold of it.
constexpr std::time_t STALE_AFTER_SECONDS = 10;

// Removes `name` when it is a temporary file left behind by a run of this user's that ended:
// a regular file of this user's, untouched for a while, that no live run holds.
void removeIfStale(int at, const std::string& name) {
    const int handle =
        ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) {
        return;
    }
    struct stat status {};
    struct stat named {};
    if (::fstat(handle, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        std::time(nullptr) - status.st_mtime >= STALE_AFTER_SECONDS &&
        ::flock(handle, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(status, named)) {
        ::unlinkat(at, name.c_str(), 0);
    }
    ::close(handle);
}

}  // namespace

void removeStaleTemporaries(const OutputFolder& folder) {
    for (const std::string& name : namesIn(folder)) {
        if (isTemporaryName(name)) {
            removeIfStale(descriptor(folder.handle()), name);
        }
    }
}

namespace {

enum class LockState { Held, Busy, Unsupported };

LockState tryToLock(int handle) {
    if (::flock(handle, LOCK_EX | LOCK_NB) == 0) {
        return LockState::Held;
    }
    return errno == EWOULDBLOCK || errno == EINTR ? LockState::Busy : LockState::Unsupported;
}

// This user's own regular file, which no one else may open.
bool isOwnLockFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

}  // namespace

// The lock file is opened without following a link and without waiting on a named pipe. It
// is removed again when the lock is given up; a run that was waiting for it then finds the
// name gone or another file under it, and starts over.
FolderLock::FolderLock(const OutputFolder& folder, std::string name)
    : folder_(folder), name_(std::move(name)) {
    const int at = descriptor(folder.handle());
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(FOLDER_LOCK_WAIT_SECONDS);
    auto pause = std::chrono::milliseconds(5);
    for (;;) {
        const int handle = ::openat(
            at, name_.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
            OWNER_ONLY_MODE);
        struct stat status {};
        if (handle < 0) {
            return;
        }
        if (::fstat(handle, &status) != 0 || !isOwnLockFile(status)) {
            ::close(handle);
            return;
        }
        LockState state = tryToLock(handle);
        while (state == LockState::Busy && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(100));
            state = tryToLock(handle);
        }
        struct stat named {};
        const bool stillNamed = ::fstatat(at, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                                sameFile(status, named);
        // Where the file system has no locks, the run goes on without one.
        if ((state == LockState::Held && stillNamed) || state == LockState::Unsupported) {
            handle_ = handle;
            signalSlot_ = interruptSlots.arm(at, name_);
            acquired_ = true;
            return;
        }
        ::close(handle);
        if (state == LockState::Busy) {
            return;
        }
    }
}

FolderLock::~FolderLock() {
    if (handle_ != NO_HANDLE) {
        disarm(signalSlot_);
        removeFile(folder_, name_);
        ::close(descriptor(handle_));
    }
}

// ---- ReplacingOutput -------------------------------------------------------------------------

bool ReplacingOutput::write(const unsigned char* data, std::size_t size) {
    const IoResult written = repeatUntilDone(size, [&](std::size_t done) {
        return ::write(descriptor(handle_), data + done, size - done);
    });
    noteFailure(written.error);
    return !written.failed && written.count == size;
}

bool ReplacingOutput::writeAt(const unsigned char* data, std::size_t size, std::uint64_t offset) {
    const IoResult written = repeatUntilDone(size, [&](std::size_t done) {
        return ::pwrite(descriptor(handle_), data + done, size - done,
                        static_cast<off_t>(offset + done));
    });
    noteFailure(written.error);
    return !written.failed && written.count == size;
}

bool ReplacingOutput::seekTo(std::uint64_t offset) {
    return ::lseek(descriptor(handle_), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

void ReplacingOutput::startWriteback(std::uint64_t offset, std::size_t size) {
#if defined(__linux__)
    ::sync_file_range(descriptor(handle_), static_cast<off_t>(offset), static_cast<off_t>(size),
                      SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)size;
#endif
}

bool ReplacingOutput::syncWritten() {
#if defined(__linux__)
    // The file's data and its size, without the times that fsync would also write.
    const bool synced = ::fdatasync(descriptor(handle_)) == 0;
#else
    const bool synced = ::fsync(descriptor(handle_)) == 0;
#endif
    if (!synced) {
        earlySyncError_ = errno;
        earlySyncFailed_ = true;
    }
    return synced;
}

bool ReplacingOutput::syncAndCloseTemporary() {
    if (times_.known) {
        auto timeOf = [](std::uint64_t nanoseconds) {
            return timespec{static_cast<time_t>(nanoseconds / 1000000000u),
                            static_cast<long>(nanoseconds % 1000000000u)};
        };
        const timespec times[2] = {timeOf(times_.accessed), timeOf(times_.modified)};
        ::futimens(descriptor(handle_), times);
    }
    const bool synced = ::fsync(descriptor(handle_)) == 0;
    if (!synced) {
        noteFailure(errno);
    }
    // The flock taken when the file was made belongs to the open file, which a duplicate
    // keeps open; the close below still reports what the system reports on a close.
    const int hold = ::fcntl(descriptor(handle_), F_DUPFD_CLOEXEC, 0);
    finishedHold_ = hold < 0 ? NO_HANDLE : hold;
    const bool closed = ::close(descriptor(handle_)) == 0;
    if (!closed) {
        noteFailure(errno);
    }
    handle_ = NO_HANDLE;
    return synced && closed;
}

CommitResult ReplacingOutput::moveIntoPlace() {
    const int at = descriptor(folder_->handle());
    if (::renameat(at, temporaryName_.c_str(), at, targetName_.c_str()) != 0) {
        noteFailure(errno);
        discard();
        return CommitResult::ReplaceFailed;
    }
    // A signal from here on finds no file under the temporary name: harmless.
    forgetTemporary();
    // Makes the rename itself durable. The target is already in place, so a failure here is
    // not reported: the data was synced before the rename.
    syncFolder(*folder_);
    return CommitResult::Done;
}

// ---- Messages, randomness and secrets --------------------------------------------------------

bool writeMessage(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void writeSystemError(const SystemError& error) {
    if (error.known()) {
        const std::string line = "vorandel: " + error.path + ": " +
                                 (error.text.empty() ? std::strerror(error.code) : error.text) +
                                 "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

int lastSystemError() {
    return errno;
}

void writeProgress(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

bool fillRandom(unsigned char* buffer, std::size_t size) {
    const IoResult filled = repeatUntilDone(
        size, [&](std::size_t done) { return ::getrandom(buffer + done, size - done, 0); });
    return !filled.failed && filled.count == size;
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
