// Helpers shared by the tests: scratch folders, whole-file reads and writes, random data,
// keyed contexts, and running the built executable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cipher/cipher_context.h"

namespace vorandel::test {

using Bytes = std::string;  // file contents, byte for byte

// Where a scratch folder lies: the system's temporary folder, or a file system in memory
// (Linux's /dev/shm, which wine reaches as Z:\dev\shm) for tests that check only bytes and
// make thousands of outputs, each synced to the disk before it takes its name: on a busy disk
// that took minutes. Where there is none, the second is the first.
enum class ScratchPlace { TemporaryFolder, Memory };

// A fresh, empty folder that is removed with everything in it when the object goes away.
class ScratchDirectory {
  public:
    explicit ScratchDirectory(ScratchPlace place = ScratchPlace::TemporaryFolder);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    std::vector<std::string> entries() const;

  private:
    std::filesystem::path path_;
};

// The names of the entries in a folder, sorted; subfolders are not entered.
std::vector<std::string> entriesOf(const std::filesystem::path& directory);

// Every entry of a folder with what it holds: a file's bytes, a link's target after "-> ", a
// subfolder's "<folder>". Two of these taken before and after a run tell whether it changed,
// added or removed anything.
std::map<std::string, Bytes> contentsOf(const std::filesystem::path& directory);

// Whether `name` is one that the program gives its temporary files: vorandel-<16 hex>.tmp.
bool isTemporaryName(const std::string& name);

// The temporary files in a folder, sorted.
std::vector<std::string> temporaryFilesIn(const std::filesystem::path& directory);

// Waits, for up to 20 seconds, until a temporary file appears in the folder.
bool waitForTemporaryFile(const std::filesystem::path& directory);

// Waits, for up to 20 seconds, until `path` exists.
bool waitForFile(const std::filesystem::path& path);

// The first word of a small system file, such as /etc/machine-id; empty when it cannot be read.
std::string firstWordOf(const std::filesystem::path& path);

// A file's permission bits, the set-id and sticky bits among them.
unsigned permissionBits(const std::filesystem::path& path);

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& contents);
// A key file as the program keeps one: readable and writable by its owner only.
void writeKeyFile(const std::filesystem::path& path, const Bytes& contents);

// Deterministic pseudo-random bytes, so that a failing case can be rerun.
Bytes randomBytes(std::size_t size, std::uint32_t seed);

// The master key that 32 hexadecimal digits spell.
MasterKey keyFromDigits(const std::string& digits);

// A context whose subkeys are expanded from `key`.
CipherContext contextFor(const MasterKey& key);

// The key file that the key generator would write for these 32 digits.
Bytes keyFileFor(const std::string& digits);

// The 32 digits of a key file laid out as keyFileFor lays it out, as the program writes one.
std::string keyDigitsOf(const Bytes& keyFileText);

// Encrypts or decrypts whole blocks with the reference processBlock, one block at a time; no
// padding is added or removed, and a trailing part block is left as it is.
Bytes transformWithKey(const MasterKey& key, const Bytes& data, Direction direction);
Bytes transformWithSubkeys(const SubkeyTable& subkeys, Bytes data, Direction direction);

// The encrypted file for `plaintext` as the format lays it down: its full blocks, then the
// final block padded with 0x80 and zeros, each encrypted on its own.
Bytes encryptedFile(const MasterKey& key, const Bytes& plaintext);

// All but the wrapper are POSIX only; Windows runs ignore them.
struct RunOptions {
    long maxFileBytes = -1;            // RLIMIT_FSIZE
    long maxOpenFiles = -1;            // RLIMIT_NOFILE
    long maxAddressSpace = -1;         // RLIMIT_AS, in bytes
    long maxStackBytes = -1;           // RLIMIT_STACK
    int umask = -1;                    // the file mode creation mask the program starts with
    bool coreDumps = false;            // RLIMIT_CORE unlimited, as after ulimit -c unlimited
    bool brokenOutput = false;         // standard output a pipe whose reader is gone
    std::vector<std::string> wrapper;  // a command that runs the program, such as strace
    std::vector<int> ignoredSignals;   // ignored when the program starts, as nohup does
    // POSIX: a process group of its own. A run that the test stops needs one: in the test's
    // group, it would get SIGHUP whenever that group is orphaned meanwhile, as happens when
    // the shell that started the suite in the background exits.
    bool ownProcessGroup = false;
};

struct RunResult {
    int exitStatus;      // the exit status, or 128 + signal when a signal ended the run
    std::string output;  // everything written to standard output, with CR LF read as LF
    std::string errors;  // everything written to standard error, with CR LF read as LF
};

// The built vorandel, started in `directory` with these arguments (after the program name)
// and left running until wait(). Killed and reaped if the object goes away first.
class RunningVorandel {
  public:
    RunningVorandel(const std::filesystem::path& directory,
                    const std::vector<std::string>& arguments, const RunOptions& options = {});
    ~RunningVorandel();
    RunningVorandel(const RunningVorandel&) = delete;
    RunningVorandel& operator=(const RunningVorandel&) = delete;

    // POSIX: sends the signal. Windows: any signal ends the process at once, as SIGKILL.
    void signal(int signalNumber) const;
    RunResult wait();

    // The pid of the process started: the wrapper's, when there is one. POSIX only.
    std::intptr_t processId() const { return process_; }

  private:
    std::intptr_t process_ = -1;  // the pid on POSIX, the process handle on Windows
    std::intptr_t output_ = -1;   // the read end of the program's standard output
    std::intptr_t errors_ = -1;   // the read end of its standard error
};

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

#if defined(_WIN32)
// The built program's path as Windows names it.
std::wstring executablePath();
#else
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
#endif

// Runs the built vorandel in `directory` with these arguments and waits for it to end.
RunResult runVorandel(const std::filesystem::path& directory,
                      const std::vector<std::string>& arguments, const RunOptions& options = {});

// A wrapper for RunOptions that runs the program under strace, making the calls of
// `syscalls` (a comma-separated list) fail with `error` ("EIO"; or "retval=0", which makes a
// read find the end of its file early): every call, or those that strace's
// `when` expression picks ("2" the second, "2+" the second and later). strace counts the
// calls of each thread on its own, so "1" is the first call of every thread. With `path`,
// only calls on that file count and fail. Without strace the calling test fails: CI
// installs it.
std::vector<std::string> failingSyscalls(const std::string& syscalls, const std::string& error,
                                         const std::string& when = {},
                                         const std::string& path = {});

// A wrapper for RunOptions that runs the program under strace, tracing the calls of `syscalls`
// and tampering with them as strace's `injection` says ("pwrite64:delay_enter=300000",
// "link:signal=SIGKILL"). Without strace the calling test fails.
std::vector<std::string> injectingSyscalls(const std::string& syscalls,
                                           const std::string& injection);

// The system's words for its error `code` (errno on POSIX systems, GetLastError on Windows) as
// the program puts them after a path on standard error.
std::string systemReason(int code);

// True when `command` can be found on the PATH.
bool hasCommand(const std::string& command);

// Another user than the one running the tests, for the tests that run as root: nobody, of
// the group nogroup, which has nobody in it. POSIX only.
inline constexpr unsigned OTHER_USER = 65534;
inline constexpr unsigned OTHER_GROUP = 65534;

// A wrapper for RunOptions that runs the program, or any command, as OTHER_USER.
inline const std::vector<std::string> AS_OTHER_USER = {"setpriv", "--reuid=65534", "--regid=65534",
                                                       "--clear-groups", "--"};

// Whether OTHER_USER may open `path` for reading and, for a folder, enter it: every folder
// above it must let that user through, which a checkout or TMPDIR in a 0700 folder does not.
// POSIX only.
bool otherUserCanReach(const std::filesystem::path& path);

// Changes the access list of `path` with setfacl: `arguments` are setfacl's own, such as
// "-m u:65534:r" or, for the list a folder gives new files, "-d -m u:65534:r". False when that
// fails, as on a file system without lists. POSIX only.
bool setfacl(const std::filesystem::path& path, const std::string& arguments);

// Whether `path` has an access list beyond its permission bits. POSIX only.
bool hasAccessList(const std::filesystem::path& path);

// Whether the kernel lets a process of user `user` and group `group`, with no other group,
// open `path` for reading (setpriv; only for root). POSIX only.
bool userMayRead(unsigned user, unsigned group, const std::filesystem::path& path);

// The number of a process that has ended and been reaped, so that no process has it now.
// POSIX only.
long pidOfAnEndedProcess();

// A child process that has ended at once and that the test leaves unreaped, a zombie, until
// the object goes away: its number and start time still stand in /proc. POSIX only.
class UnreapedChild {
  public:
    UnreapedChild();
    ~UnreapedChild();
    UnreapedChild(const UnreapedChild&) = delete;
    UnreapedChild& operator=(const UnreapedChild&) = delete;

    long pid() const { return static_cast<long>(process_); }

  private:
    std::intptr_t process_ = -1;
};

// Why gdb cannot hold the program at a point here; empty when it can. POSIX only.
std::string whyGdbCannotHoldTheProgram();

// A wrapper for RunOptions that runs the program under gdb, holds it where it reaches the
// function `breakpoint` (the program's own, or the C library's) for the `hit`th time, runs the
// shell command `meanwhile` there, and lets it go on: the race that command stands for happens in
// that very moment. The run's exit status and streams are its own; gdb's words go to `log`, which
// names the breakpoint once it was reached (heldThere). POSIX only.
std::vector<std::string> heldUnderGdb(const std::string& breakpoint, const std::string& meanwhile,
                                      const std::filesystem::path& log, int hit = 1);
bool heldThere(const std::filesystem::path& log);

// An exclusive flock on `path` (a file or a folder) that OTHER_USER holds, from a process of
// its own, until the object goes away. held() is false when that user could not open or lock
// it. POSIX only, and only for root.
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

}  // namespace vorandel::test
