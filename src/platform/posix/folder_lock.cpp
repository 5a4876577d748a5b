// The lock by which runs that keep backups in one folder take turns, also runs on other
// machines that share the folder: a lock file made with exclusive creation, which every
// client of a network file system sees as the server's one file, holding who made it; and on
// it a flock, which shows the runs of the maker's own system, on a disk of that system's own,
// whether its maker still holds it.
//
// A lock file outlives its maker only when a signal that cannot be caught, a crash or a power
// cut ended it. Its maker is judged by what can be shown, never by a host name or a machine id,
// which a clone of a machine or a container copies with the rest:
// - its flock is held: it is held;
// - on a disk of this system's own, where the maker saw a disk of its own too (or the file
//   names no maker, as an early version of the program left it), the flock is every run's
//   that could hold the file, and a free one shows the maker gone;
// - a maker of this very boot and PID namespace is a process this run can look up: gone when
//   no process has its number, or the one that has it started at another time;
// - any other maker (another boot, which is an earlier one or a clone's; another PID
//   namespace; or one that made the file through a network mount, whose flock is invisible
//   here) cannot be shown gone. Its lock is waited for, and past the bound the run names the
//   process and the file to delete, for the user to judge; only a lock file that has not
//   changed for a day by the folder's own clock is taken without asking.
// A holder that was stopped for longer than that (a closed laptop) may find its lock taken:
// before the step that would lose a file, it checks that the lock's name still leads to the
// file it made (stillHeld).
#include <fcntl.h>     // openat and its flags
#include <sys/file.h>  // flock
#include <sys/stat.h>  // fstat, fstatat, fchmod
#include <unistd.h>    // geteuid, getpid, gethostname, read, close, unlinkat

#include <algorithm>  // std::min, std::max
#include <cerrno>     // errno
#include <chrono>     // the bounded wait for the lock
#include <cstdlib>    // std::strtol
#include <thread>     // sleep_for between tries

#include "platform/folder_lock.h"
#include "platform/hex_text.h"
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

// How the maker saw the folder: as one that other machines share, or as a disk of its own.
constexpr const char* SHARED_VIEW = "shared";
constexpr const char* OWN_VIEW = "own";

// Who made a lock file, as its lines say: "host NAME", "machine ID", "boot ID" and "process
// PID" (all that the previous version wrote), "started TICKS", "pidns ID", "timens ID",
// "view shared" or "view own", and "run TOKEN", random, which no other run's file holds. A
// file of an early version says nothing.
struct LockMaker {
    std::string host;
    std::string machine;
    std::string boot;
    long process = 0;
    std::string started;
    std::string pidns;
    std::string timens;
    std::string view;
    std::string run;

    bool namesAnyone() const {
        return !host.empty() || !machine.empty() || !boot.empty() || process != 0;
    }

    static std::string hostName() {
        char host[256] = {};
        return ::gethostname(host, sizeof host - 1) == 0 ? std::string(host) : std::string();
    }
};

// A token that tells this run's lock file from any other's, also where a network file system
// shows another machine's new file under the identity of the one it replaced (sshfs).
std::string runToken() {
    unsigned char random[8];
    std::string token;
    if (fillRandom(random, sizeof random)) {
        appendLowerHex(token, random, sizeof random);
    }
    return token;
}

LockMaker thisRun(bool shared) {
    LockMaker maker;
    maker.host = LockMaker::hostName();
    maker.machine = installationId();
    const ProcessIdentity process = thisProcess();
    maker.boot = process.boot;
    maker.process = process.process;
    maker.started = process.started;
    maker.pidns = process.pidns;
    maker.timens = process.timens;
    maker.view = shared ? SHARED_VIEW : OWN_VIEW;
    maker.run = runToken();
    return maker;
}

// The previous version's lines first, which it still reads.
std::string textFor(const LockMaker& maker) {
    return "vorandel lock\nhost " + maker.host + "\nmachine " + maker.machine + "\nboot " +
           maker.boot + "\nprocess " + std::to_string(maker.process) + "\nstarted " +
           maker.started + "\npidns " + maker.pidns + "\ntimens " + maker.timens + "\nview " +
           maker.view + "\nrun " + maker.run + "\n";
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
        } else if (key == "started") {
            maker.started = value;
        } else if (key == "pidns") {
            maker.pidns = value;
        } else if (key == "timens") {
            maker.timens = value;
        } else if (key == "view") {
            maker.view = value;
        } else if (key == "run") {
            maker.run = value;
        }
        start = end + 1;
    }
    return maker;
}

// The first bytes of a lock file, where its maker's lines stand; nothing, with the system's
// error, when they cannot be read.
std::optional<std::string> firstBytesOf(int handle) {
    char text[1024];
    const IoResult read = repeatUntilDone(sizeof text, [&](std::size_t done) {
        return ::pread(handle, text + done, sizeof text - done, static_cast<off_t>(done));
    });
    if (read.failed) {
        errno = read.error;
        return std::nullopt;
    }
    return std::string(text, read.count);
}

// The maker's process as its lines name it, for fateOf to judge: only a maker of this boot and
// of this PID namespace has a number that means the same process here.
ProcessIdentity processOf(const LockMaker& maker) {
    return {maker.boot, maker.pidns, maker.timens, maker.process, maker.started};
}

// Whether a run that ended left the lock file that `maker` made, `flocked` telling whether
// this run could take its flock, `shared` how this run sees the folder. The rules are the
// file's header's.
bool isLeftOver(const LockMaker& maker, LockState flocked, bool shared, ProcessFate fate,
                bool unchangedForADay) {
    if (flocked == LockState::Busy) {
        return false;
    }
    if (!shared && flocked == LockState::Held && (maker.view == OWN_VIEW || !maker.namesAnyone())) {
        return true;
    }
    return fate == ProcessFate::Gone || (fate == ProcessFate::Unknown && unchangedForADay);
}

enum class Leads { Yes, No, CannotTell };

// Whether the lock's name still leads to the file whose status is `status` and whose first
// bytes are `text`: the same file by its identity, and by what it holds, since a network file
// system may show another machine's new file under the old one's identity (sshfs does).
Leads nameLeadsTo(int at, const std::string& name, const struct stat& status,
                  const std::string& text) {
    const int handle =
        ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) {
        return errno == ENOENT || errno == ELOOP ? Leads::No : Leads::CannotTell;
    }
    struct stat named {};
    Leads leads = Leads::CannotTell;
    if (::fstat(handle, &named) == 0 && !sameFile(status, named)) {
        leads = Leads::No;
    } else if (const std::optional<std::string> held = firstBytesOf(handle)) {
        leads = *held == text ? Leads::Yes : Leads::No;
    }
    ::close(handle);
    return leads;
}

// A moment in which a lock file's maker, which takes its flock and writes its lines the moment
// it has made the file, has certainly done both.
constexpr auto MAKING_TIME = std::chrono::milliseconds(50);

enum class Found { Held, LeftOver, Gone, NotOurs, Failed };

// Makes the lock file, complete: owner-only whatever the umask, flocked, and given its maker's
// lines `text`, in that order; -1, with the system's error, when it cannot be made now (EEXIST:
// there is one), or its lines cannot be written (and it is removed again). It is held only if
// the name still leads to it then: a run that took it for a leftover in that moment has
// removed it, and this run tries again.
int makeLockFile(int at, const std::string& name, const std::string& text, int& error,
                 bool& unwritten) {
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
    errno = 0;
    if (!writeAllTo(handle, reinterpret_cast<const unsigned char*>(text.data()), text.size())) {
        // A lock file without its lines would be judged a leftover of an early version.
        error = errno != 0 ? errno : EIO;
        unwritten = true;
        ::unlinkat(at, name.c_str(), 0);
        ::close(handle);
        return -1;
    }
    struct stat mine {};
    // Where that cannot be told, the check before the step that would lose a file tells it.
    if (::fstat(handle, &mine) != 0 || nameLeadsTo(at, name, mine, text) == Leads::No) {
        ::close(handle);
        error = EEXIST;
        return -1;
    }
    return handle;
}

// Opens the lock file that stands under the name, as a file to look at. One that a umask left
// without its owner's permissions (0000) is still this user's own, and is given them back:
// never through a link put under its name meanwhile.
int openExisting(int at, const std::string& name) {
    const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int handle = ::openat(at, name.c_str(), flags);
    struct stat status {};
    if (handle < 0 && errno == EACCES) {
        if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            isOwnLockFile(status) &&
            ::fchmodat(at, name.c_str(), OWNER_ONLY_MODE, AT_SYMLINK_NOFOLLOW) == 0) {
            handle = ::openat(at, name.c_str(), flags);
        } else if (errno != ENOENT) {
            // Where the name went meanwhile (its maker removes it when it is done), the lock
            // is gone.
            errno = EACCES;
        }
    }
    return handle;
}

// Whether the lock file that stands under the name is held, or was left by a run that ended;
// a leftover is removed. Everything is judged through the one open file: the name is only
// removed while it still leads to that file.
Found lookAtExisting(int at, const std::string& name, bool shared,
                     std::optional<std::int64_t> folderNow, LockMaker& maker, int& error) {
    const int handle = openExisting(at, name);
    if (handle < 0) {
        error = errno;
        return errno == ENOENT ? Found::Gone : errno == ELOOP ? Found::NotOurs : Found::Failed;
    }
    struct stat status {};
    if (::fstat(handle, &status) != 0) {
        // A network file system may look the open file up by its name (sshfs does): the name
        // was removed since the open, as the file's maker removes it when it is done.
        error = errno;
        ::close(handle);
        return error == ENOENT ? Found::Gone : Found::Failed;
    }
    if (!isOwnLockFile(status)) {
        ::close(handle);
        return Found::NotOurs;
    }
    std::optional<std::string> text = firstBytesOf(handle);
    if (text && text->empty()) {
        // Its maker may be about to write its lines; a file of an early version never will.
        std::this_thread::sleep_for(MAKING_TIME);
        text = firstBytesOf(handle);
    }
    if (!text) {
        // Who made it cannot be known; nor can a file that says nothing be told from it.
        error = errno;
        ::close(handle);
        return Found::Failed;
    }
    maker = makerIn(*text);
    // Held by this run, when flocked: no other run of this system removes it meanwhile.
    const bool removed = isLeftOver(maker, tryToLock(handle), shared, fateOf(processOf(maker)),
                                    unchangedForADay(status, folderNow)) &&
                         nameLeadsTo(at, name, status, *text) == Leads::Yes &&
                         ::unlinkat(at, name.c_str(), 0) == 0;
    ::close(handle);
    return removed ? Found::LeftOver : Found::Held;
}

// Why the lock stayed held past the bound: which process made it, when it started, on which
// machine, and the file to delete where the user knows it is left over.
std::string heldTooLong(const std::string& path, const LockMaker& maker) {
    if (!maker.namesAnyone()) {
        return "another run held its lock file " + path + " for " +
               std::to_string(FOLDER_LOCK_WAIT_SECONDS) + " seconds";
    }
    const std::string machine = !maker.host.empty()      ? maker.host
                                : !maker.machine.empty() ? "machine " + maker.machine
                                                         : "an unnamed machine";
    const std::string started =
        maker.started.empty() ? "" : " (started " + maker.started + " clock ticks after its boot)";
    return "its lock file " + path + " is held by process " + std::to_string(maker.process) +
           started + " on " + machine + "; if that process no longer runs there, delete " + path;
}

}  // namespace

FolderLock::FolderLock(const OutputFolder& folder, std::string name,
                       std::optional<std::int64_t> folderNow)
    : folder_(folder), name_(std::move(name)) {
    const int at = descriptor(folder.handle());
    // Where this machine's flock does not show every run that may hold the lock, the lock file
    // says so, and its maker is judged by what else can be shown of it.
    const bool shared =
        fileSystemProfileOf(at).lockFiles == LeftoverJudgement::ByMakersMarkAndDayRule;
    text_ = textFor(thisRun(shared));
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(FOLDER_LOCK_WAIT_SECONDS);
    auto pause = std::chrono::milliseconds(5);
    LockMaker maker;
    for (;;) {
        {
            // A signal finds the lock file made and armed for removal, or not made.
            const InterruptsHeldOff heldOff;
            const int handle = makeLockFile(at, name_, text_, error_, writeFailed_);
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
        const Found found = lookAtExisting(at, name_, shared, folderNow, maker, error_);
        if (found == Found::NotOurs) {
            error_ = 0;
            reason_ = "its lock file " + folder_.pathOf(name_) + " is not this user's own file";
            return;
        }
        if (found == Found::Failed) {
            return;
        }
        // Also for a leftover, which is tried again at once: one that stands there again and
        // again is no lock this run will have.
        if (std::chrono::steady_clock::now() >= deadline) {
            error_ = 0;
            reason_ = heldTooLong(folder_.pathOf(name_), maker);
            return;
        }
        if (found == Found::Held) {
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(100));
        }
    }
}

bool FolderLock::stillHeld() const {
    struct stat mine {};
    return handle_ != NO_HANDLE && ::fstat(descriptor(handle_), &mine) == 0 &&
           nameLeadsTo(descriptor(folder_.handle()), name_, mine, text_) == Leads::Yes;
}

// Removed while its flock is still held, so that no run takes it for a leftover in between,
// and only while the name still leads to it: a run that took it meanwhile holds its own there.
FolderLock::~FolderLock() {
    if (handle_ != NO_HANDLE) {
        disarm(signalSlot_);
        if (stillHeld()) {
            removeFile(folder_, name_);
        }
        ::close(descriptor(handle_));
    }
}

}  // namespace vorandel::platform
