// Which side of the platform layer the suite runs on: the Linux one, or the side of any other
// POSIX system (VORANDEL_OTHER_POSIX, built on Linux too). A test of what only the Linux side
// does skips on the other one, with one of these reasons:
//
//     if (OTHER_POSIX_SIDE) {
//         GTEST_SKIP() << NO_ACCESS_LISTS;
//     }
#pragma once

namespace vorandel::test {

#if defined(VORANDEL_OTHER_POSIX_SIDE)
inline constexpr bool OTHER_POSIX_SIDE = true;
#else
inline constexpr bool OTHER_POSIX_SIDE = false;
#endif

inline constexpr const char* NO_ACCESS_LISTS =
    "the other-POSIX side reads no access lists: a file is judged by its permission bits alone";
inline constexpr const char* NO_FILE_SYSTEM_KINDS =
    "the other-POSIX side knows no file system's type: each one is taken to keep permissions, to "
    "tell letter case apart only where a name shows it, and to be shared with other machines, "
    "so that a lock file is judged by its maker's lines, never by this machine's flock";
inline constexpr const char* NO_MACHINE_IDENTITY =
    "the other-POSIX side knows no boot id or process start (/proc), and no file system as this "
    "machine's own disk: no maker of a lock file is shown gone, so a run that was killed while "
    "it held the lock leaves it for the day rule";
inline constexpr const char* NO_MAKERS_MARK =
    "the other-POSIX side marks no temporary file with its maker (an extended attribute naming "
    "the boot and the process, from /proc): a leftover waits for the day rule";
inline constexpr const char* NO_CGROUPS =
    "the other-POSIX side reads no memory cgroup: only the address-space limit and the "
    "machine's memory bound a run";
inline constexpr const char* NO_WRITEBACK_RANGES =
    "the other-POSIX side has no sync_file_range: no writeback is started early, and a "
    "write-back error is met by the sync at the end";

}  // namespace vorandel::test
