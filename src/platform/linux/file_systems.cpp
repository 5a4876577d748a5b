// Linux: which file system holds a file, by its magic number and the mount table, and what
// that tells: whether it keeps permissions, whether other machines share it, and whether a
// folder tells letter case apart.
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

// FUSE drivers of disks on this machine: of block devices (fuseblk, the type FUSE gives such
// drivers: exFAT, ntfs-3g) and of FAT and exFAT images. None of them keeps permissions.
bool isLocalDiskFuseType(const std::string& mountType) {
    return mountType == "fuseblk" || mountType == "fuse.fusefat" || mountType == "fuse.exfat" ||
           mountType == "fuse.vfat";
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

// What the file system that holds an open file is; the mount table is read for FUSE alone.
FileSystemKind kindOfFileSystemOf(int handle) {
    const std::optional<FileSystem> system = fileSystemOf(handle);
    if (!system) {
        return {true, true};
    }
    return kindOfFileSystem(system->type,
                            system->type == FUSE_MAGIC ? mountTypeOf(system->device) : "");
}

}  // namespace

// FAT and exFAT keep no permissions: the kernel's drivers, and FUSE drivers of block devices
// (fuseblk, the type FUSE gives such drivers, ntfs-3g without its permissions option alike),
// take them from the mount's options and let chmod change nothing.
//
// NFS, SMB (cifs, smb3), AFS, Ceph, 9p and Coda by their magic numbers, and FUSE file systems
// but the drivers of local disks by the mount table: sshfs, rclone, s3fs and the rest serve
// files from elsewhere, and what they do with locks is their own.
FileSystemKind kindOfFileSystem(long magic, const std::string& fuseType) {
    constexpr long MSDOS_MAGIC = 0x4d44;
    constexpr long EXFAT_MAGIC = 0x2011BAB0;
    constexpr long NETWORK_MAGICS[] = {
        0x6969,                         // NFS
        static_cast<long>(0xFF534D42),  // cifs
        static_cast<long>(0xFE534D42),  // smb3
        0x517B,                         // smbfs
        0x5346414F,                     // AFS
        0x6B414653,                     // the kernel's own AFS client
        0x00C36400,                     // Ceph
        0x01021997,                     // 9p
        0x73757245,                     // Coda
        0x564C,                         // NCP
    };
    if (magic == MSDOS_MAGIC || magic == EXFAT_MAGIC) {
        return {false, false};
    }
    if (magic == FUSE_MAGIC) {
        const bool localDisk = isLocalDiskFuseType(fuseType);
        return {!localDisk, !localDisk};
    }
    for (long network : NETWORK_MAGICS) {
        if (magic == network) {
            return {true, true};
        }
    }
    return {false, true};
}

bool fileSystemKeepsPermissions(int handle) {
    return kindOfFileSystemOf(handle).keepsPermissions;
}

bool sharedWithOtherMachines(int handle) {
    return kindOfFileSystemOf(handle).sharedWithOtherMachines;
}

// The file systems that always tell letter case apart answer by their type, and so do those
// whose folders say whether they fold case (ext4, f2fs and tmpfs), by the folder's flag.
std::optional<bool> typeTellsCaseApart(const std::string& folder) {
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
    return std::nullopt;
}

}  // namespace vorandel::platform
