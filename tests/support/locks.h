// Locks that a test holds as another run of the program would, and the lock files that runs
// leave: who made one, in the lines the program writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace vorandel::test {

// An exclusive lock on a file, made if it is not there, that the test holds as another run of
// the program would, until the object goes away: flock on POSIX, LockFileEx on its first byte
// on Windows. The file stays.
class HeldFileLock {
  public:
    explicit HeldFileLock(const std::filesystem::path& path);
    ~HeldFileLock();
    HeldFileLock(const HeldFileLock&) = delete;
    HeldFileLock& operator=(const HeldFileLock&) = delete;

    bool held() const { return held_; }

  private:
    std::intptr_t handle_ = -1;  // the descriptor on POSIX, the handle on Windows
    bool held_ = false;
};

#if !defined(_WIN32)
// Who made a lock file, in the lines the program's lock files give it. The first four are all
// that the previous version wrote; a line of the others is written only when it is not empty.
struct LockMaker {
    std::string host;
    std::string machine;
    std::string boot;
    std::string process;
    std::string started = {};  // the process's start time, in clock ticks after the boot
    std::string pidns = {};    // its PID namespace's inode
    std::string timens = {};   // its time namespace's inode
    std::string view = {};     // "shared": made through a network mount; "own": on its own disk
};

// This machine, as a lock file made here by `process` names it: the host name, the machine id
// (/etc/machine-id, else D-Bus's copy; empty where there is neither), this boot's id and the
// test's own PID and time namespaces. The start time and the view are the caller's to give.
LockMaker thisMachine(const std::string& process);

// When the process `pid` started, as /proc/PID/stat's 22nd field gives it; empty when it
// cannot be read.
std::string startTimeOf(long pid);

// A lock file that `maker` made and left, owner-only; its text.
std::string writeLockFile(const std::filesystem::path& path, const LockMaker& maker);

// An exclusive flock on `path` (a file or a folder) that OTHER_USER (support/other_user.h)
// holds, from a process of its own, until the object goes away. held() is false when that
// user could not open or lock it. Only for root.
class LockHeldByOtherUser {
  public:
    explicit LockHeldByOtherUser(const std::filesystem::path& path);
    ~LockHeldByOtherUser();
    LockHeldByOtherUser(const LockHeldByOtherUser&) = delete;
    LockHeldByOtherUser& operator=(const LockHeldByOtherUser&) = delete;

    bool held() const { return held_; }

  private:
    std::intptr_t process_ = -1;
    int release_ = -1;  // the write end of the pipe the holder waits on
    bool held_ = false;
};
#endif

}  // namespace vorandel::test
