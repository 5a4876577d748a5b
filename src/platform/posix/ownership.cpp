// Who may change a file: its owner, the members of its group, whoever may replace it in its
// folder or choose where a link to it leads. The trust a key file is given follows from it.
#include <grp.h>       // getgrgid_r: who is in a group
#include <pwd.h>       // getpwnam_r, getpwent: users and their groups
#include <sys/stat.h>  // stat, lstat
#include <unistd.h>    // geteuid

#include <cerrno>   // ERANGE
#include <cstdlib>  // realpath, std::free

#include "platform/paths.h"
#include "posix_internal.h"

namespace vorandel::platform {

namespace {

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

}  // namespace

FileExposure exposureOf(const char* path, const struct stat& status) {
    if (othersMayWrite(status) || folderOfPathLetsOthersReplace(path, status.st_uid) ||
        linkLetsOthersChoose(path, status.st_uid)) {
        return FileExposure::ControlledByOthers;
    }
    return othersHave(status, S_IROTH, S_IRGRP) ? FileExposure::ReadableByOthers
                                                : FileExposure::Private;
}

bool othersMayReplaceFilesIn(const std::string& directory) {
    struct stat folder {};
    return ::stat(folderPath(directory).c_str(), &folder) == 0 &&
           folderLetsOthersReplace(folder, ::geteuid());
}

}  // namespace vorandel::platform
