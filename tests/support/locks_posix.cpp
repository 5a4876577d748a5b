// Locks held as another run would hold them, and lock files as runs leave them, on POSIX
// systems: flock, from the test process or from a process of another user's.
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/files.h"
#include "support/locks.h"
#include "support/other_user.h"

namespace vorandel::test {

LockMaker thisMachine(const std::string& process) {
    // Zero-filled, and one byte is held back from gethostname, so a name that is cut short still
    // ends in a null.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string machine = firstWordOf("/etc/machine-id");
    if (machine.empty()) {
        machine = firstWordOf("/var/lib/dbus/machine-id");
    }
    LockMaker maker{host, machine, firstWordOf("/proc/sys/kernel/random/boot_id"), process};
    struct stat status {};
    // stat follows the link to the namespace itself, whose inode tells it from others. On a kernel
    // without such a namespace the call fails and the field stays empty, which leaves its line out
    // of the lock file.
    if (::stat("/proc/self/ns/pid", &status) == 0) {
        maker.pidns = std::to_string(status.st_ino);
    }
    if (::stat("/proc/self/ns/time", &status) == 0) {
        maker.timens = std::to_string(status.st_ino);
    }
    return maker;
}

std::string startTimeOf(long pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(file, line);
    // The process name stands in parentheses and may itself hold spaces and parentheses, so fields
    // are counted from the last one: "42 (a) b) S 1" leaves " S 1".
    const std::size_t name = line.rfind(')');
    if (name == std::string::npos) {
        return {};
    }
    std::istringstream fields(line.substr(name + 1));
    std::string field;
    // The state is the third field; the start time, the 22nd.
    for (int number = 3; number <= 22 && fields >> field; ++number) {
    }
    // A line with fewer fields puts the stream in a failed state, and the result is then empty
    // rather than the last word that was read.
    return fields ? field : std::string();
}

std::string writeLockFile(const std::filesystem::path& path, const LockMaker& maker) {
    std::string text = "vorandel lock\nhost " + maker.host + "\nmachine " + maker.machine +
                       "\nboot " + maker.boot + "\nprocess " + maker.process + "\n";
    for (const auto& [key, value] :
         {std::pair<const char*, const std::string&>{"started", maker.started},
          {"pidns", maker.pidns},
          {"timens", maker.timens},
          {"view", maker.view}}) {
        if (!value.empty()) {
            text += std::string(key) + " " + value + "\n";
        }
    }
    writeFile(path, text);
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return text;
}
// The holder tells that it holds the lock by writing one byte, and lets it go when the test
// closes its end of the other pipe: no time is guessed on either side.
LockHeldByOtherUser::LockHeldByOtherUser(const std::filesystem::path& path) {
    // One pipe for each direction: the child writes to heldPipe and waits on releasePipe. Each
    // side closes the ends it does not use, because a read meets end of file only when no write
    // end is left open.
    int heldPipe[2];
    int releasePipe[2];
    if (::pipe(heldPipe) != 0 || ::pipe(releasePipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ::close(heldPipe[0]);
        ::close(releasePipe[1]);
        const gid_t group = OTHER_GROUP;
        // Groups go first and the user last: once the process has left root it may no longer
        // change its groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
            ::setresuid(OTHER_USER, OTHER_USER, OTHER_USER) != 0) {
            ::_exit(1);
        }
        // Opened after the change of user, so the kernel judges the path by that user's rights.
        // flock has no LOCK_NB, so it waits while another holds the lock, and the constructor
        // waits with it.
        const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (handle < 0 || ::flock(handle, LOCK_EX) != 0) {
            ::_exit(1);
        }
        const char held = 'h';
        if (::write(heldPipe[1], &held, 1) != 1) {
            ::_exit(1);
        }
        char ignored;
        // Returns 0 when the test closes its write end. The exit that follows closes the
        // descriptor and so drops the lock; _exit runs none of the exit handlers copied from the
        // test process.
        while (::read(releasePipe[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(heldPipe[1]);
    ::close(releasePipe[0]);
    process_ = child;
    release_ = releasePipe[1];
    char answer = 0;
    ssize_t count;
    // Gives 1 once the lock is held, or 0 when the child exited without writing, which ends the
    // wait on failure too.
    while ((count = ::read(heldPipe[0], &answer, 1)) < 0 && errno == EINTR) {
    }
    ::close(heldPipe[0]);
    held_ = count == 1;
}

// The close must come before the wait, since the holder exits only when its read ends. Once
// waitpid has returned, the holder is gone and so is its lock.
LockHeldByOtherUser::~LockHeldByOtherUser() {
    ::close(release_);
    int status = 0;
    while (::waitpid(static_cast<pid_t>(process_), &status, 0) < 0 && errno == EINTR) {
    }
}

HeldFileLock::HeldFileLock(const std::filesystem::path& path) {
    // O_CLOEXEC keeps programs the test starts from inheriting the descriptor: flock belongs to
    // the open file, so an inherited copy would keep the lock after the destructor's close.
    const int handle = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    handle_ = handle;
    held_ = handle >= 0 && ::flock(handle, LOCK_EX) == 0;
}

HeldFileLock::~HeldFileLock() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

}  // namespace vorandel::test
