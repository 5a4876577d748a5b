// Which file systems the program takes for shared with other machines (where a flock or a clock
// may be one machine's alone, so that a temporary file waits a day before it is a leftover and a
// lock file is judged by the lines it holds), which keep permissions (where -init may make
// a key owner-only) and which tell letter case apart by their type, by the magic numbers the kernel
// gives them and, for FUSE, the type the mount table names. Most of them cannot be mounted here
// (NFS, SMB, AFS, Ceph): the table is read for each, with the numbers taken from the kernel's own
// header, not from the program.
#include <gtest/gtest.h>
#include <linux/magic.h>

#include "platform/linux/test_seams.h"

// Older kernel headers lack some of these: the kernel's value, as its header has it now.
#if !defined(EXFAT_SUPER_MAGIC)
#define EXFAT_SUPER_MAGIC 0x2011BAB0
#endif
#if !defined(SMB2_SUPER_MAGIC)
#define SMB2_SUPER_MAGIC 0xFE534D42
#endif
#if !defined(CIFS_SUPER_MAGIC)
#define CIFS_SUPER_MAGIC 0xFF534D42
#endif
#if !defined(AFS_FS_MAGIC)
#define AFS_FS_MAGIC 0x6B414653
#endif
#if !defined(CEPH_SUPER_MAGIC)
#define CEPH_SUPER_MAGIC 0x00c36400
#endif

namespace vorandel::test {
namespace {

TEST(FileSystemKinds, SharedAndPermissionsByMagicNumberAndFuseType) {
    constexpr auto NOT_KNOWN = platform::LetterCase::NotKnown;
    constexpr auto BY_FOLDER_FLAG = platform::LetterCase::ByFolderFlag;
    constexpr auto TELLS_APART = platform::LetterCase::TellsApart;
    constexpr auto FLOCK = platform::LeftoverJudgement::ByThisMachinesFlock;
    constexpr auto MARK = platform::LeftoverJudgement::ByMakersMarkAndDayRule;
    const struct {
        const char* name;
        unsigned long magic;
        const char* fuseType;
        bool shared;
        bool keepsPermissions;
        platform::LetterCase letterCase;
        platform::LeftoverJudgement lockFiles;
    } rows[] = {
        // Network file systems, each machine a client of its own.
        {"NFS", NFS_SUPER_MAGIC, "", true, true, NOT_KNOWN, MARK},
        {"SMB 2 and 3 (smb3, cifs)", SMB2_SUPER_MAGIC, "", true, true, NOT_KNOWN, MARK},
        {"cifs", CIFS_SUPER_MAGIC, "", true, true, NOT_KNOWN, MARK},
        {"smbfs", SMB_SUPER_MAGIC, "", true, true, NOT_KNOWN, MARK},
        {"AFS (OpenAFS)", AFS_SUPER_MAGIC, "", true, true, NOT_KNOWN, MARK},
        {"AFS (the kernel's client)", AFS_FS_MAGIC, "", true, true, NOT_KNOWN, MARK},
        {"Ceph", CEPH_SUPER_MAGIC, "", true, true, NOT_KNOWN, MARK},
        {"9p", V9FS_MAGIC, "", true, true, NOT_KNOWN, MARK},
        {"Coda", CODA_SUPER_MAGIC, "", true, true, NOT_KNOWN, MARK},
        {"NCP", NCP_SUPER_MAGIC, "", true, true, NOT_KNOWN, MARK},
        // FUSE drivers that serve files from elsewhere, and one that names no type.
        {"sshfs", FUSE_SUPER_MAGIC, "fuse.sshfs", true, true, NOT_KNOWN, MARK},
        {"rclone", FUSE_SUPER_MAGIC, "fuse.rclone", true, true, NOT_KNOWN, MARK},
        {"s3fs", FUSE_SUPER_MAGIC, "fuse.s3fs", true, true, NOT_KNOWN, MARK},
        {"gvfs", FUSE_SUPER_MAGIC, "fuse.gvfsd-fuse", true, true, NOT_KNOWN, MARK},
        {"FUSE of no known type", FUSE_SUPER_MAGIC, "fuse", true, true, NOT_KNOWN, MARK},
        // FUSE drivers of this machine's disks, which keep no permissions.
        {"a FUSE block device (exFAT, ntfs-3g)", FUSE_SUPER_MAGIC, "fuseblk", false, false,
         NOT_KNOWN, FLOCK},
        {"fusefat", FUSE_SUPER_MAGIC, "fuse.fusefat", false, false, NOT_KNOWN, FLOCK},
        {"FUSE exFAT", FUSE_SUPER_MAGIC, "fuse.exfat", false, false, NOT_KNOWN, FLOCK},
        {"FUSE vfat", FUSE_SUPER_MAGIC, "fuse.vfat", false, false, NOT_KNOWN, FLOCK},
        // The kernel's drivers of this machine's disks.
        {"FAT", MSDOS_SUPER_MAGIC, "", false, false, NOT_KNOWN, FLOCK},
        {"exFAT", EXFAT_SUPER_MAGIC, "", false, false, NOT_KNOWN, FLOCK},
        {"ext4", EXT4_SUPER_MAGIC, "", false, true, BY_FOLDER_FLAG, FLOCK},
        {"xfs", XFS_SUPER_MAGIC, "", false, true, TELLS_APART, FLOCK},
        {"btrfs", BTRFS_SUPER_MAGIC, "", false, true, TELLS_APART, FLOCK},
        {"tmpfs", TMPFS_MAGIC, "", false, true, BY_FOLDER_FLAG, FLOCK},
        // A FUSE type name on a file system that is no FUSE one says nothing.
        {"ext4 with a stray FUSE type", EXT4_SUPER_MAGIC, "fuse.sshfs", false, true, BY_FOLDER_FLAG,
         FLOCK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // statfs gives the magic number as a signed long, as the program reads it.
        const platform::FileSystemKind kind =
            platform::kindOfFileSystem(static_cast<long>(row.magic), row.fuseType);
        EXPECT_EQ(kind.sharedWithOtherMachines, row.shared);
        EXPECT_EQ(kind.keepsPermissions, row.keepsPermissions);
        EXPECT_EQ(kind.letterCase, row.letterCase);
        EXPECT_EQ(kind.lockFiles, row.lockFiles);
        // A flock counts only where every run that may hold the file takes it through this
        // kernel; and a temporary file is flocked a moment after it is made, so that a free flock
        // never shows one left over, on any file system.
        EXPECT_EQ(kind.flockReachesOtherClients, !row.shared);
        EXPECT_EQ(kind.temporaryFiles, MARK);
    }
}

}  // namespace
}  // namespace vorandel::test
