// Linux: which file system holds a file, by its magic number and the mount table, and its
// profile from the one table of them: whether it keeps permissions, whether other machines
// share it, how a leftover is judged on it, and whether a folder tells letter case apart.
#include <fcntl.h>          // open
#include <linux/fs.h>       // FS_IOC_GETFLAGS: a folder's case-folding flag
#include <sys/ioctl.h>      // ioctl
#include <sys/stat.h>       // fstat
#include <sys/statfs.h>     // fstatfs, statfs: which file system holds a file
#include <sys/sysmacros.h>  // major, minor: a file's device in /proc/self/mountinfo
#include <unistd.h>         // close

#include "linux_internal.h"
#include "platform/posix/posix_internal.h"
#include "test_seams.h"

namespace vorandel::platform {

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

namespace {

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

constexpr long FUSE_MAGIC = 0x65735546;

// The file system that holds an open file: its type's magic number, and the device, by which
// the mount table names the mount.
struct FileSystem {
    long type;
    dev_t device;
};

std::optional<FileSystem> fileSystemOf(int handle) {
    struct statfs system {};
    struct stat status {};
    if (::fstatfs(handle, &system) != 0 || ::fstat(handle, &status) != 0) {
        return std::nullopt;
    }
    return FileSystem{static_cast<long>(system.f_type), status.st_dev};
}

// The profiles, each named for the file systems it stands for.

// A disk of this machine's own, which keeps permissions: each run that holds a file holds it
// through this kernel, so that its flock tells.
constexpr FileSystemProfile LOCAL_DISK{false,
                                       true,
                                       LetterCase::NotKnown,
                                       true,
                                       LeftoverJudgement::ByThisMachinesFlock,
                                       LeftoverJudgement::ByMakersMarkAndDayRule};
// FAT and exFAT keep no permissions: the kernel's drivers, and FUSE drivers of block devices
// (fuseblk, the type FUSE gives such drivers, ntfs-3g without its permissions option alike),
// take them from the mount's options and let chmod change nothing.
constexpr FileSystemProfile LOCAL_DISK_WITHOUT_PERMISSIONS{
    false,
    false,
    LetterCase::NotKnown,
    true,
    LeftoverJudgement::ByThisMachinesFlock,
    LeftoverJudgement::ByMakersMarkAndDayRule};
// NFS, SMB (cifs, smb3), AFS, Ceph, 9p and Coda, and FUSE file systems but the drivers of local
// disks (sshfs, rclone, s3fs and the rest serve files from elsewhere, and what they do with
// locks is their own): each machine a client of its own, whose flock and clock may be its
// alone. Whether a flock reaches the other clients hangs on the server, the client's version
// and the mount's options (NFS's local_lock, say), so it is not counted on.
constexpr FileSystemProfile SHARED{true,
                                   true,
                                   LetterCase::NotKnown,
                                   false,
                                   LeftoverJudgement::ByMakersMarkAndDayRule,
                                   LeftoverJudgement::ByMakersMarkAndDayRule};

// What the file systems of this machine's disks do with letter case: those that always tell it
// apart, and those whose folders say whether they fold it, by the folder's flag.
constexpr FileSystemProfile withLetterCase(FileSystemProfile profile, LetterCase letterCase) {
    profile.letterCase = letterCase;
    return profile;
}
constexpr FileSystemProfile CASE_BY_FOLDER_FLAG =
    withLetterCase(LOCAL_DISK, LetterCase::ByFolderFlag);
constexpr FileSystemProfile TELLS_CASE_APART = withLetterCase(LOCAL_DISK, LetterCase::TellsApart);

// The file systems by their statfs magic numbers; FUSE ones are told apart by the mount table.
struct ProfileRow {
    const char* name;
    long magic;
    FileSystemProfile profile;
};
constexpr ProfileRow PROFILES[] = {
    {"FAT", 0x4d44, LOCAL_DISK_WITHOUT_PERMISSIONS},
    {"exFAT", 0x2011BAB0, LOCAL_DISK_WITHOUT_PERMISSIONS},
    {"ext2, ext3, ext4", 0xEF53, CASE_BY_FOLDER_FLAG},
    {"f2fs", static_cast<long>(0xF2F52010), CASE_BY_FOLDER_FLAG},
    {"tmpfs", 0x01021994, CASE_BY_FOLDER_FLAG},
    {"btrfs", static_cast<long>(0x9123683E), TELLS_CASE_APART},
    {"xfs", 0x58465342, TELLS_CASE_APART},
    {"NFS", 0x6969, SHARED},
    {"cifs", static_cast<long>(0xFF534D42), SHARED},
    {"smb3", static_cast<long>(0xFE534D42), SHARED},
    {"smbfs", 0x517B, SHARED},
    {"AFS", 0x5346414F, SHARED},
    {"the kernel's own AFS client", 0x6B414653, SHARED},
    {"Ceph", 0x00C36400, SHARED},
    {"9p", 0x01021997, SHARED},
    {"Coda", 0x73757245, SHARED},
    {"NCP", 0x564C, SHARED},
};

// FUSE drivers of disks on this machine: of block devices (fuseblk, the type FUSE gives such
// drivers: exFAT, ntfs-3g) and of FAT and exFAT images. None of them keeps permissions.
bool isLocalDiskFuseType(const std::string& mountType) {
    return mountType == "fuseblk" || mountType == "fuse.fusefat" || mountType == "fuse.exfat" ||
           mountType == "fuse.vfat";
}

}  // namespace

// A file system that is in no row is taken for a disk of this machine's own that keeps
// permissions, as it always was.
FileSystemProfile kindOfFileSystem(long magic, const std::string& fuseType) {
    if (magic == FUSE_MAGIC) {
        return isLocalDiskFuseType(fuseType) ? LOCAL_DISK_WITHOUT_PERMISSIONS : SHARED;
    }
    for (const ProfileRow& row : PROFILES) {
        if (row.magic == magic) {
            return row.profile;
        }
    }
    return LOCAL_DISK;
}

// The mount table is read for FUSE alone.
FileSystemProfile fileSystemProfileOf(int handle) {
    const std::optional<FileSystem> system = fileSystemOf(handle);
    if (!system) {
        return SHARED;
    }
    return kindOfFileSystem(system->type,
                            system->type == FUSE_MAGIC ? mountTypeOf(system->device) : "");
}

// The folder's file system answers by its type's letter case, and where that is the folder's
// own flag, by the flag.
std::optional<bool> typeTellsCaseApart(const std::string& folder) {
    constexpr int CASEFOLD_FLAG = 0x40000000;  // FS_CASEFOLD_FL
    struct statfs system {};
    if (::statfs(folder.c_str(), &system) != 0) {
        return std::nullopt;
    }
    // The letter case of a FUSE mount is never known by its type: its mount table entry is
    // not read.
    switch (kindOfFileSystem(static_cast<long>(system.f_type), "").letterCase) {
        case LetterCase::TellsApart:
            return true;
        case LetterCase::ByFolderFlag: {
            const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            int flags = 0;
            const bool known = handle >= 0 && ::ioctl(handle, FS_IOC_GETFLAGS, &flags) == 0;
            if (handle >= 0) {
                ::close(handle);
            }
            return !known || (flags & CASEFOLD_FLAG) == 0;
        }
        case LetterCase::NotKnown:
            break;
    }
    return std::nullopt;
}

}  // namespace vorandel::platform
