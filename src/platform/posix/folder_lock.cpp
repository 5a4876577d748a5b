// The lock by which runs that keep backups in one folder take turns, also runs on other
// machines that share the folder: a lock file made with exclusive creation, which every
// client of a network file system sees as the server's one file, holding who made it; and on
// it a flock, which shows this machine whether its maker still runs.
//
// A lock file outlives its maker only when a signal that cannot be caught, a crash or a power
// cut ended it. On a disk of this machine's own the flock tells at once that no one holds it.
// On a folder that other machines share, where a flock may be each machine's, or each mount's,
// own, the file says whose it is: this machine's from an earlier boot, or of a process of this
// boot that is gone, is left over; another machine's is waited for, and past the bound the run
// says which machine made it, for the user to judge.
#include <fcntl.h>     // openat and its flags
#include <signal.h>    // kill: whether a process lives
#include <sys/file.h>  // flock
#include <sys/stat.h>  // fstat, fstatat, fchmod
#include <unistd.h>    // geteuid, getpid, gethostname, read, close, unlinkat

#include <algorithm>  // std::min
#include <cerrno>     // errno
#include <chrono>     // the bounded wait for the lock
#include <cstdlib>    // std::strtol
#include <thread>     // sleep_for between tries

#include "platform/replace_steps.h"
#include "posix_internal.h"

namespace vorandel::platform {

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

// Who made a lock file, as it says in its text: "host NAME", "machine ID", "boot ID" and
// "process PID" lines. A file of an earlier version of the program says nothing.
struct LockMaker {
    std::string host;
    std::string machine;
    std::string boot;
    long process = 0;

    bool known() const { return !host.empty() || !machine.empty(); }
    bool isThisMachine() const { return host == hostName() && machine == installationId(); }

    static std::string hostName() {
        char host[256] = {};
        return ::gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string();
    }
};

std::string textFor(const LockMaker& maker) {
    return "vorandel lock\nhost " + maker.host + "\nmachine " + maker.machine + "\nboot " +
           maker.boot + "\nprocess " + std::to_string(maker.process) + "\n";
}

LockMaker makerIn(const std::string& text) {
    LockMaker maker;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "host") {
            maker.host = value;
        } else if (key == "machine") {
            maker.machine = value;
        } else if (key == "boot") {
            maker.boot = value;
        } else if (key == "process") {
            maker.process = std::strtol(value.c_str(), nullptr, 10);
        }
        start = end + 1;
    }
    return maker;
}

// The first bytes of a lock file, where its maker's lines stand.
std::string firstBytesOf(int handle) {
    char text[1024];
    const IoResult read = repeatUntilDone(sizeof text, [&](std::size_t done) {
        return ::pread(handle, text + done, sizeof text - done, static_cast<off_t>(done));
    });
    return std::string(text, read.count);
}

// A moment in which a lock file's maker, which takes its flock and writes its lines the moment
// it has made the file, has certainly done both.
constexpr auto MAKING_TIME = std::chrono::milliseconds(50);

enum class Found { Held, LeftOver, Gone, NotOurs, Failed };

// Makes the lock file, complete: owner-only whatever the umask, flocked, and given its maker's
// lines, in that order; -1, with the system's error, when it cannot be made now (EEXIST: there
// is one). It is held only if it still has the lock's name then: a run that took it for a
// leftover in that moment has removed it, and this run tries again.
int makeLockFile(int at, const std::string& name, int& error) {
    const int handle =
        ::openat(at, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 OWNER_ONLY_MODE);
    if (handle < 0) {
        error = errno;
        return -1;
    }
    ::fchmod(handle, OWNER_ONLY_MODE);
    // Waited for: a run that looks at the file holds its flock for a moment only.
    while (::flock(handle, LOCK_EX) != 0 && errno == EINTR) {
    }
    const std::string text = textFor(
        {LockMaker::hostName(), installationId(), thisBoot(), static_cast<long>(::getpid())});
    writeAllTo(handle, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    struct stat mine {};
    struct stat named {};
    if (::fstat(handle, &mine) != 0 ||
        ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(mine, named)) {
        ::close(handle);
        error = EEXIST;
        return -1;
    }
    return handle;
}

// Whether a run that ended left the lock file that `maker` made, `flocked` telling whether
// this run could take its flock. Only this machine's lock files are judged (or, on a disk of
// its own, one that names no maker, as an earlier version of the program left it): another
// machine's is that machine's to give up, a folder on this machine's disk that others mount
// included. On a disk of this machine's own every run that could hold the file would hold its
// flock. On a shared folder a flock may be one mount's alone, so there the file's own lines
// decide: made under an earlier boot, or by a process that is gone.
bool isLeftOver(const LockMaker& maker, LockState flocked, bool shared) {
    if (flocked == LockState::Busy || (maker.known() && !maker.isThisMachine())) {
        return false;
    }
    const bool thisBoot = maker.known() && maker.boot == vorandel::platform::thisBoot();
    const bool processGone = thisBoot && maker.process > 0 &&
                             ::kill(static_cast<pid_t>(maker.process), 0) != 0 && errno == ESRCH;
    if (!shared) {
        return flocked == LockState::Held || processGone;
    }
    const bool earlierBoot = maker.known() && !maker.boot.empty() && !thisBoot;
    return earlierBoot || processGone;
}

// Whether the lock file that stands under the name is held, or was left by a run that ended;
// a leftover is removed. A lock file that a umask left without its owner's permissions (0000)
// is still this user's own, and is given them back.
Found lookAtExisting(int at, const std::string& name, bool shared, LockMaker& maker, int& error) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int handle = ::openat(at, name.c_str(), flags);
    struct stat status {};
    if (handle < 0 && errno == EACCES &&
        ::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && isOwnLockFile(status) &&
        ::fchmodat(at, name.c_str(), OWNER_ONLY_MODE, 0) == 0) {
        handle = ::openat(at, name.c_str(), flags);
    }
    if (handle < 0) {
        error = errno;
        return errno == ENOENT ? Found::Gone : errno == ELOOP ? Found::NotOurs : Found::Failed;
    }
    if (::fstat(handle, &status) != 0 || !isOwnLockFile(status)) {
        ::close(handle);
        return Found::NotOurs;
    }
    std::string text = firstBytesOf(handle);
    if (text.empty()) {
        // Its maker may be about to write its lines; a file of an earlier version never will.
        std::this_thread::sleep_for(MAKING_TIME);
        text = firstBytesOf(handle);
    }
    maker = makerIn(text);
    // Held by this run, when flocked: no other run removes it meanwhile.
    struct stat named {};
    const bool removed = isLeftOver(maker, tryToLock(handle), shared) &&
                         ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                         sameFile(status, named) && ::unlinkat(at, name.c_str(), 0) == 0;
    ::close(handle);
    return removed ? Found::LeftOver : Found::Held;
}

// Why the lock stayed held past the bound: on a shared folder, which machine's run holds it,
// for a lock that a machine that crashed or lost its power left.
std::string heldTooLong(const std::string& path, const LockMaker& maker) {
    if (!maker.known() || maker.isThisMachine()) {
        return "another run held its lock file " + path + " for " +
               std::to_string(FOLDER_LOCK_WAIT_SECONDS) + " seconds";
    }
    return "its lock file " + path + " is held by process " + std::to_string(maker.process) +
           " on " + (maker.host.empty() ? maker.machine : maker.host) +
           "; if no run there is making a key, delete " + path;
}

}  // namespace

FolderLock::FolderLock(const OutputFolder& folder, std::string name)
    : folder_(folder), name_(std::move(name)) {
    const int at = descriptor(folder.handle());
    const bool shared =
        fileSystemProfileOf(at).lockFiles == LeftoverJudgement::ByMakersMarkAndDayRule;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(FOLDER_LOCK_WAIT_SECONDS);
    auto pause = std::chrono::milliseconds(5);
    LockMaker maker;
    for (;;) {
        {
            // A signal finds the lock file made and armed for removal, or not made.
            const InterruptsHeldOff heldOff;
            const int handle = makeLockFile(at, name_, error_);
            if (handle >= 0) {
                handle_ = handle;
                signalSlot_ = interruptSlots.arm(at, name_);
                error_ = 0;
                acquired_ = true;
                return;
            }
        }
        if (error_ != EEXIST) {
            return;
        }
        switch (lookAtExisting(at, name_, shared, maker, error_)) {
            case Found::LeftOver:
            case Found::Gone:
                continue;
            case Found::NotOurs:
                error_ = 0;
                reason_ = "its lock file " + folder_.pathOf(name_) + " is not this user's own file";
                return;
            case Found::Failed:
                return;
            case Found::Held:
                break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            error_ = 0;
            reason_ = heldTooLong(folder_.pathOf(name_), maker);
            return;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

FolderLock::~FolderLock() {
    if (handle_ != NO_HANDLE) {
        disarm(signalSlot_);
        removeFile(folder_, name_);
        ::close(descriptor(handle_));
    }
}

}  // namespace vorandel::platform
