// The output's folder, held open, and the steps of making an output and replacing a file with
// it, each named relative to the folder or by the open file: presence, links, copies, creating
// an armed file, its writes, the early sync and the one sync of a file, the times, the hold of
// a finished file, the rename into place, listing, and the sweep of the temporary files that
// ended runs left.
#include <dirent.h>    // fdopendir, readdir: listing a folder
#include <fcntl.h>     // open, openat and their flags; fcntl: a duplicate, F_FULLFSYNC
#include <stdio.h>     // renameat
#include <sys/file.h>  // flock
#include <sys/stat.h>  // fstat, fstatat, fchmod, futimens
#include <unistd.h>    // read, write, pwrite, lseek, close, unlinkat, linkat, fsync, fdatasync

#include <algorithm>  // std::max: the later of a file's two times
#include <cerrno>     // errno, the reason each call gives
#include <ctime>      // std::time_t: how old a stale temporary file is; timespec

#include "platform/output_steps.h"
#include "platform/paths.h"
#include "platform/temporary_name.h"
#include "posix_internal.h"

namespace vorandel::platform {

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

// The name is looked at without following a link, so that a link planted in a folder that was
// swapped in cannot stand for the input; the user's own link, or root's, may.
bool holdsInput(const OutputFolder& folder, const std::string& targetPath, const InputFile& input) {
    if (directoryOf(input.path()) != directoryOf(targetPath)) {
        return true;
    }
    const int at = descriptor(folder.handle());
    const std::string name(fileNameOf(input.path()));
    struct stat opened {};
    struct stat named {};
    if (::fstat(descriptor(input.handle()), &opened) != 0 ||
        ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (S_ISLNK(named.st_mode) && (named.st_uid == ::geteuid() || named.st_uid == 0) &&
        ::fstatat(at, name.c_str(), &named, 0) != 0) {
        return false;
    }
    return sameFile(opened, named);
}

Presence presenceOf(const OutputFolder& folder, const std::string& name) {
    struct stat status {};
    if (::fstatat(descriptor(folder.handle()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        return Presence::Present;
    }
    return errno == ENOENT ? Presence::Absent : Presence::Unknown;
}

bool isRegularFile(const OutputFolder& folder, const std::string& name) {
    struct stat status {};
    return ::fstatat(descriptor(folder.handle()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) ==
               0 &&
           S_ISREG(status.st_mode);
}

NewName linkAs(const OutputFolder& folder, const std::string& name, const std::string& newName,
               BackupAccess access) {
    const int at = descriptor(folder.handle());
    const bool ownerOnly = access == BackupAccess::OwnerOnly;
    struct stat status {};
    // A second name of another user's key would stay theirs to change, and tightening it would
    // change theirs: such a key is copied.
    if (::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? NewName::Gone : NewName::Failed;
    }
    if (!S_ISREG(status.st_mode) || (ownerOnly && status.st_uid != ::geteuid())) {
        return NewName::Failed;
    }
    // Both names lie in the folder held open: ENOENT says the file is gone, though a cache of
    // a network file system (sshfs, NFS) showed it a moment ago.
    if (::linkat(at, name.c_str(), at, newName.c_str(), 0) != 0) {
        return errno == EEXIST ? NewName::Taken : errno == ENOENT ? NewName::Gone : NewName::Failed;
    }
    // The same file as the target until the target is replaced: tightening it is harmless.
    // Where it cannot be tightened, the second name goes again, and the key is copied instead.
    if (ownerOnly && ::fchmodat(at, newName.c_str(), OWNER_ONLY_MODE, 0) != 0) {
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
        // A file is there, though none to copy: never an earlier call's ENOENT.
        errno = EINVAL;
        return NO_HANDLE;
    }
    return handle;
}

bool meansNotThere(int error) {
    return error == ENOENT;
}

std::optional<std::uint64_t> sizeOf(NativeHandle handle) {
    struct stat status {};
    if (::fstat(descriptor(handle), &status) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(status.st_size);
}

// Only root may give a file to another user, and a user the groups they are in: a copy that
// stays this user's, or keeps another group than the file's, is made private instead.
void giveOwnerAndModeOf(NativeHandle copy, NativeHandle original) {
    struct stat replaced {};
    struct stat made {};
    if (::fstat(descriptor(original), &replaced) != 0 || ::fstat(descriptor(copy), &made) != 0) {
        return;  // it stays as it was made, private
    }
    const bool ownerKept = (made.st_uid == replaced.st_uid && made.st_gid == replaced.st_gid) ||
                           ::fchown(descriptor(copy), replaced.st_uid, replaced.st_gid) == 0;
    const mode_t setIdAndSticky = 07000;
    // The copy has no access list: bits no wider than the original's list.
    const mode_t bits = permissionBitsWithin(replaced, accessListOf(descriptor(original)));
    ::fchmod(descriptor(copy),
             ownerKept ? (replaced.st_mode & setIdAndSticky) | bits : bits & S_IRWXU);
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

IoResult writeAll(NativeHandle handle, const unsigned char* data, std::size_t size) {
    return repeatUntilDone(size, [&](std::size_t done) {
        return ::write(descriptor(handle), data + done, size - done);
    });
}

IoResult writeAllAt(NativeHandle handle, const unsigned char* data, std::size_t size,
                    std::uint64_t offset) {
    return repeatUntilDone(size, [&](std::size_t done) {
        return ::pwrite(descriptor(handle), data + done, size - done,
                        static_cast<off_t>(offset + done));
    });
}

bool seekTo(NativeHandle handle, std::uint64_t offset) {
    return ::lseek(descriptor(handle), static_cast<off_t>(offset), SEEK_SET) >= 0;
}

#if defined(__APPLE__)
// fsync on Apple systems leaves the bytes in the disk's own cache, from which a power cut can
// still take them; F_FULLFSYNC asks the disk to write them out, the data and the times alike.
// A file system that does not take it (some network and FAT ones) refuses it, and is then
// synced as far as fsync reaches; any other error is the disk's, and the sync's failure.
bool syncFile(NativeHandle handle, SyncScope) {
    const int file = descriptor(handle);
    if (::fcntl(file, F_FULLFSYNC) == 0) {
        return true;
    }
    if (errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOTTY && errno != EINVAL) {
        return false;
    }
    return ::fsync(file) == 0;
}
#else
bool syncFile(NativeHandle handle, SyncScope scope) {
    const int file = descriptor(handle);
    return (scope == SyncScope::DataOnly ? ::fdatasync(file) : ::fsync(file)) == 0;
}
#endif

void setTimes(NativeHandle handle, const FileTimes& times) {
    auto timeOf = [](std::uint64_t nanoseconds) {
        return timespec{static_cast<time_t>(nanoseconds / 1000000000u),
                        static_cast<long>(nanoseconds % 1000000000u)};
    };
    const timespec given[2] = {timeOf(times.accessed), timeOf(times.modified)};
    ::futimens(descriptor(handle), given);
}

void removeMakerMark(NativeHandle handle) {
    removeMadeHereMark(descriptor(handle));
}

// The flock taken when the file was made belongs to the open file, which a duplicate keeps
// open.
NativeHandle holdFinished(const OutputFolder&, const std::string&, NativeHandle handle) {
    const int hold = ::fcntl(descriptor(handle), F_DUPFD_CLOEXEC, 0);
    return hold < 0 ? NO_HANDLE : hold;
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

namespace {

// The bits of the regular file `name` whose status is `status`, no wider for anyone than its
// access list, which is read by the file's path: where that path no longer reaches the same
// file, its owner's bits alone.
mode_t permissionBitsOf(const OutputFolder& folder, const std::string& name,
                        const struct stat& status) {
    const std::string path = folder.pathOf(name);
    const AccessList list = accessListAt(path.c_str());
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0 || !sameFile(status, named)) {
        return status.st_mode & S_IRWXU;
    }
    return permissionBitsWithin(status, list);
}

}  // namespace

OutputAccess narrowedToReplaced(const OutputFolder& folder, const std::string& name,
                                OutputAccess access) {
    struct stat status {};
    if (!access.ownerOnly &&
        ::fstatat(descriptor(folder.handle()), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(status.st_mode)) {
        access.mode &= static_cast<std::uint32_t>(permissionBitsOf(folder, name, status));
    }
    return access;
}

namespace {

// 0600 whatever the umask, and no access list that a folder's default list gave it: a later
// chmod would open it to the users that list names. A file system that ignores the mode
// (exFAT: the mount's options give every file the same bits) or refuses to change it (FAT)
// holds it only where those bits leave group and others out; a list that stays is masked to
// nothing by the same bits.
bool madeOwnerOnly(int handle) {
    dropAccessList(handle);
    ::fchmod(handle, OWNER_ONLY_MODE);
    struct stat status {};
    return ::fstat(handle, &status) == 0 && (status.st_mode & 077) == 0;
}

// In a folder with a default access list, the kernel gives a new file that list, masked by the
// mode it is made with, in place of the umask: named users and groups up to the mode's group
// bits, whom neither the input nor a replaced file may have let in. Such a file is made with
// its owner's bits alone, so that no one else can open it meanwhile; once its list is gone, it
// gets `wanted` less whatever the folder's list would keep from anyone. Where the list stays,
// so do the owner's bits alone.
void narrowToInherited(int handle, mode_t wanted, const AccessList& inherited) {
    if (!dropAccessList(handle)) {
        return;
    }
    struct stat status {};
    status.st_mode = S_IFREG | (wanted & PERMISSION_BITS);
    status.st_uid = ::geteuid();
    ::fchmod(handle, wanted & permissionBitsWithin(status, inherited));
}

}  // namespace

// Owner-only files are owner-only before anything is written to them, or not made at all; no
// other file is open to anyone at any moment whom its access does not let in.
NativeHandle createArmedFile(const OutputFolder& folder, const std::string& name,
                             const OutputAccess& access, int& signalSlot, bool& nameTaken) {
    const int at = descriptor(folder.handle());
    const mode_t wanted = access.ownerOnly ? OWNER_ONLY_MODE : static_cast<mode_t>(access.mode);
    const AccessList inherited =
        access.ownerOnly ? AccessList{} : defaultAccessListOf(at, folderPath(folder.pathOf("")));
    const bool inherits = !inherited.known || !inherited.entries.empty();
    const mode_t mode = inherits ? wanted & S_IRWXU : wanted;
    int handle = -1;
    {
        // A signal finds the file made and armed for removal, or not made.
        const InterruptsHeldOff heldOff;
        // O_EXCL: never reuse or follow a name that someone else put there.
        handle = ::openat(at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        nameTaken = handle < 0 && errno == EEXIST;
        if (handle < 0) {
            return NO_HANDLE;
        }
        signalSlot = interruptSlots.arm(at, name);
    }
    // What follows may wait on a network file system, the signals let through: one that comes
    // meanwhile removes the file. The flock is held while the maker lives, so that
    // removeStaleTemporaries passes the file over on this machine through the same mount; a
    // file system without locks leaves it unheld.
    ::flock(handle, LOCK_EX | LOCK_NB);
    // A temporary file names its maker, so that a later run on this machine can tell that it
    // was left behind; a backup's copy, made under its own name, is no temporary file.
    if (isTemporaryName(name)) {
        markMadeHere(handle);
    }
    if (access.ownerOnly && !madeOwnerOnly(handle)) {
        ::close(handle);
        ::unlinkat(at, name.c_str(), 0);
        disarm(signalSlot);
        signalSlot = -1;
        // The file system ignored the mode: as a system that refuses it would say.
        errno = EPERM;
        return NO_HANDLE;
    }
    if (inherits) {
        narrowToInherited(handle, wanted, inherited);
    }
    return handle;
}

// A folder that cannot be opened for reading, and a file system that syncs no folders, leave
// nothing to do; only an error of the disk is a failure.
bool syncFolder(const OutputFolder& folder) {
    const int at = descriptor(folder.handle());
    if (syncFile(folder.handle())) {
        return true;
    }
    if (errno == EBADF) {
        // Held by path only (O_PATH): a descriptor that may be synced.
        const int handle = ::openat(at, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (handle < 0) {
            return true;
        }
        const bool synced = syncFile(handle) || (errno != EIO && errno != ENOSPC);
        ::close(handle);
        return synced;
    }
    return errno != EIO && errno != ENOSPC;
}

// Both names lie in the folder held open: ENOENT says that the temporary file is gone.
Moved moveOver(const OutputFolder& folder, const std::string& name, const std::string& target,
               int& signalSlot) {
    const int at = descriptor(folder.handle());
    if (::renameat(at, name.c_str(), at, target.c_str()) != 0) {
        return errno == ENOENT ? Moved::TemporaryGone : Moved::Failed;
    }
    // A signal until the disarm finds no file under the temporary name: harmless.
    disarm(signalSlot);
    signalSlot = -1;
    return Moved::Done;
}

void makeMoveDurable(const OutputFolder& folder) {
    syncFolder(folder);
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

// The later of a file's modification and change times, in seconds.
std::int64_t lastChanged(const struct stat& status) {
    const StatusTimes times = timesIn(status);
    return std::max<std::int64_t>(times.modified.tv_sec, times.changed.tv_sec);
}

}  // namespace

std::optional<std::int64_t> lastChangeOf(NativeHandle handle) {
    struct stat status {};
    if (::fstat(descriptor(handle), &status) != 0) {
        return std::nullopt;
    }
    return lastChanged(status);
}

bool unchangedForADay(const struct stat& status, std::optional<std::int64_t> folderNow) {
    return folderNow && lastChanged(status) <= *folderNow - UNPROVEN_LEFTOVER_SECONDS;
}

namespace {

// Whether the run that made the open file has certainly ended: the file names its maker, a
// process of this boot and PID namespace that is gone. A free flock proves nothing: a run on
// another machine, or through another mount, holds its flock where this one cannot see it.
bool makerHasEnded(int handle) {
    const std::optional<ProcessIdentity> maker = markedMaker(handle);
    return maker && fateOf(*maker) == ProcessFate::Gone;
}

// Whether the file, of this status and open as `handle`, was left by a run that ended, as the
// folder's file system judges leftovers: its maker has ended, or, by the day rule, nothing has
// changed it for a day.
bool isLeftOver(int handle, const struct stat& status, LeftoverJudgement judgement,
                std::optional<std::int64_t> folderNow) {
    const bool dayRule = judgement == LeftoverJudgement::ByMakersMarkAndDayRule;
    return makerHasEnded(handle) || (dayRule && unchangedForADay(status, folderNow));
}

// Removes `name` when it is a temporary file that a run of this user's which ended left
// behind: a regular file of this user's that no live run holds here, and a leftover as
// `judgement` tells one.
void removeIfStale(int at, const std::string& name, LeftoverJudgement judgement,
                   std::optional<std::int64_t> folderNow) {
    const int handle =
        ::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0) {
        return;
    }
    struct stat status {};
    struct stat named {};
    if (::fstat(handle, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        isLeftOver(handle, status, judgement, folderNow) &&
        ::flock(handle, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(status, named)) {
        ::unlinkat(at, name.c_str(), 0);
    }
    ::close(handle);
}

}  // namespace

void removeStaleTemporaries(const OutputFolder& folder, NativeHandle made,
                            const std::string& madeName) {
    const int at = descriptor(folder.handle());
    const std::optional<std::int64_t> now = lastChangeOf(made);
    const LeftoverJudgement judgement = fileSystemProfileOf(at).temporaryFiles;
    for (const std::string& name : namesIn(folder)) {
        if (name != madeName && isTemporaryName(name)) {
            removeIfStale(at, name, judgement, now);
        }
    }
}

}  // namespace vorandel::platform
