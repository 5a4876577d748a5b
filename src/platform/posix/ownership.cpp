// Who may change or read a file: its owner, the members of its group, the users and groups its
// access list names, whoever may replace it in its folder or choose where a link to it leads.
// The trust a key file is given follows from it, and so do the bits an output made from a file
// with a list may have.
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

// The mask of a list: what its group class may do at most. A list without one names no one.
mode_t maskOf(const AccessList& list) {
    for (const AccessEntry& entry : list.entries) {
        if (entry.tag == AccessTag::Mask) {
            return entry.permissions;
        }
    }
    return 7;
}

// What the owning group may do: the group bits where the file has no list; with one, those
// bits are the mask, and the group's own entry, as the mask leaves it, says.
mode_t owningGroupMay(const struct stat& status, const AccessList& list) {
    for (const AccessEntry& entry : list.entries) {
        if (entry.tag == AccessTag::OwningGroup) {
            return entry.permissions & maskOf(list);
        }
    }
    return (status.st_mode >> 3) & 7;
}

// A user that a list names is someone else unless it is the file's owner (whom the owner's
// bits govern, whatever a named entry says), this user or root: those that ownedByOthers
// trusts with a file of their own.
bool isSomeoneElse(uid_t user, uid_t owner) {
    return user != owner && user != ::geteuid() && user != 0;
}

// Whether someone besides the owner may do `permission` (4 read, 2 write) to the file whose
// status is `status`, by its other bits, its group's, or a user or group that its access list
// names. A group counts only where it has a member other than the file's owner; a list that
// could not be read lets anyone in.
bool othersHave(const struct stat& status, const AccessList& list, mode_t permission) {
    if (!list.known || (status.st_mode & permission) != 0 ||
        ((owningGroupMay(status, list) & permission) != 0 &&
         groupHasOtherMember(status.st_gid, status.st_uid))) {
        return true;
    }
    const mode_t mask = maskOf(list);
    for (const AccessEntry& entry : list.entries) {
        if ((entry.permissions & mask & permission) == 0) {
            continue;
        }
        if ((entry.tag == AccessTag::User && isSomeoneElse(entry.id, status.st_uid)) ||
            (entry.tag == AccessTag::Group && groupHasOtherMember(entry.id, status.st_uid))) {
            return true;
        }
    }
    return false;
}

constexpr mode_t READ = 4;
constexpr mode_t WRITE = 2;

// A file's owner may change it whatever its bits, and so may whoever its bits or its list let
// write it.
bool othersMayWrite(const struct stat& status, const AccessList& list) {
    return ownedByOthers(status.st_uid) || othersHave(status, list, WRITE);
}

// Whether someone else may put another file under a name in this folder, one owned by
// `fileOwner`: its owner may, unless that is this user or root, and so may whoever may write
// it, by its bits or its list, unless it is sticky and the file is this user's, which only
// this user may then move.
bool folderLetsOthersReplace(const struct stat& folder, const AccessList& list, uid_t fileOwner) {
    if (ownedByOthers(folder.st_uid)) {
        return true;
    }
    const bool sticky = (folder.st_mode & S_ISVTX) != 0;
    return othersHave(folder, list, WRITE) && !(sticky && fileOwner == ::geteuid());
}

bool folderAtLetsOthersReplace(const std::string& folderPath, uid_t fileOwner) {
    struct stat folder {};
    return ::stat(folderPath.c_str(), &folder) != 0 ||
           folderLetsOthersReplace(folder, accessListAt(folderPath.c_str()), fileOwner);
}

// The folder a path names, as the person at the terminal can find it: whole where the system
// resolves it.
std::string wholeFolderPath(const std::string& folderPath) {
    char* resolved = ::realpath(folderPath.c_str(), nullptr);
    if (resolved == nullptr) {
        return folderPath;
    }
    std::string whole = resolved;
    std::free(resolved);
    return whole;
}

// The folder that holds `path` where someone else may replace the file in it; empty otherwise.
std::string openFolderOf(const std::string& path, uid_t fileOwner) {
    const std::string folder = folderPath(directoryOf(path));
    return folderAtLetsOthersReplace(folder, fileOwner) ? wholeFolderPath(folder) : std::string();
}

// A link to the file is someone else's choice when another user made it, and the file it
// leads to may be swapped when its folder lets others do that: that folder is `openFolder`.
bool linkLetsOthersChoose(const char* path, uid_t fileOwner, std::string& openFolder) {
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
    openFolder = openFolderOf(resolved, fileOwner);
    std::free(resolved);
    return false;
}

}  // namespace

FileExposure exposureOf(const char* path, int handle, const struct stat& status,
                        std::string& openFolder) {
    const AccessList list = accessListOf(handle);
    openFolder = openFolderOf(path, status.st_uid);
    std::string linkFolder;
    const bool linkChosen = linkLetsOthersChoose(path, status.st_uid, linkFolder);
    if (openFolder.empty()) {
        openFolder = linkFolder;
    }
    if (othersMayWrite(status, list) || linkChosen) {
        return FileExposure::ControlledByOthers;
    }
    return othersHave(status, list, READ) ? FileExposure::ReadableByOthers : FileExposure::Private;
}

mode_t permissionBitsWithin(const struct stat& status, const AccessList& list) {
    const mode_t bits = status.st_mode & PERMISSION_BITS;
    if (!list.known) {
        return bits & S_IRWXU;
    }
    if (list.entries.empty()) {
        return bits;
    }
    const mode_t mask = maskOf(list);
    mode_t owner = (bits >> 6) & 7;
    mode_t group = owningGroupMay(status, list);
    mode_t others = bits & S_IRWXO;
    for (const AccessEntry& entry : list.entries) {
        const mode_t may = entry.permissions & mask;
        switch (entry.tag) {
            // The same as the bits in a file's own list; a folder's default list has its own.
            case AccessTag::Owner:
                owner &= entry.permissions;
                break;
            case AccessTag::Others:
                others &= entry.permissions;
                break;
            // A named user may be in the owning group, or not; a member of a named group who
            // is neither is one of the others.
            case AccessTag::User:
                if (entry.id != status.st_uid) {
                    group &= may;
                    others &= may;
                }
                break;
            case AccessTag::Group:
                others &= may;
                break;
            case AccessTag::OwningGroup:
            case AccessTag::Mask:
                break;
        }
    }
    return owner << 6 | group << 3 | others;
}

bool othersMayReplaceFilesIn(const std::string& directory) {
    const std::string path = folderPath(directory);
    struct stat folder {};
    return ::stat(path.c_str(), &folder) == 0 &&
           folderLetsOthersReplace(folder, accessListAt(path.c_str()), ::geteuid());
}

}  // namespace vorandel::platform
