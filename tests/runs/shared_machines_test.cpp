// End-to-end: one folder that two machines share, as a home folder on a network disk is shared.
// Each machine is an sshfs mount of one local folder over loopback, a client of its own: a lock
// that one mount's runs take, the other mount's runs do not see, as on sshfs, NFS without its
// lock manager and SMB. No key that was ever current is lost, and no run's live temporary file
// is taken for a leftover, whatever the two do at once.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <optional>
#include <thread>

#include "output/backups.h"
#include "support/files.h"
#include "support/keys.h"
#include "support/locks.h"
#include "support/platform_side.h"
#include "support/program_runs.h"
#include "support/run_program.h"
#include "support/syscall_faults.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A port on 127.0.0.1 that nothing listened on a moment ago; 0 when none could be had.
int freeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    if (probe >= 0) {
        ::close(probe);
    }
    return port;
}

bool succeeds(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// An sshd of the test's own on a free loopback port, with host and user keys made for it, and
// the folder `shared()` mounted through it twice. Each mount caches no folder listing, so that
// each sees the other's names at once, as a second machine does once its cache has run out.
class TwoMounts {
  public:
    TwoMounts() {
        reason_ = whyNot();
        if (!reason_.empty()) {
            return;
        }
        const fs::path& work = work_.path();
        fs::create_directories(shared());
        fs::create_directories(first());
        fs::create_directories(second());
        if (!succeeds("ssh-keygen -q -t ed25519 -N '' -f " + (work / "host_key").string()) ||
            !succeeds("ssh-keygen -q -t ed25519 -N '' -f " + (work / "user_key").string())) {
            reason_ = "ssh-keygen could not make the keys";
            return;
        }
        fs::copy_file(work / "user_key.pub", work / "authorized_keys");
        // sshd returns once it listens; it keeps its separation folder under /run.
        fs::create_directories("/run/sshd");
        // Another suite may take the free port first, as suites run side by side: then sshd
        // cannot listen on it, and a port free a moment later is tried.
        int port = 0;
        for (int attempt = 0; attempt < 5 && !sshdStarted_; ++attempt) {
            port = freeLoopbackPort();
            std::ofstream(work / "sshd_config")
                << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey "
                << (work / "host_key").string() << "\nAuthorizedKeysFile "
                << (work / "authorized_keys").string()
                << "\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                   "PermitRootLogin prohibit-password\nUsePAM no\nStrictModes no\nPidFile "
                << (work / "sshd.pid").string() << "\nSubsystem sftp internal-sftp\n";
            sshdStarted_ =
                port != 0 && succeeds("/usr/sbin/sshd -f " + (work / "sshd_config").string() +
                                      " -E " + (work / "sshd.log").string());
        }
        if (!sshdStarted_) {
            std::ifstream log(work / "sshd.log");
            std::string said;
            std::getline(log, said);
            reason_ = "sshd did not start on a loopback port: " + said;
            return;
        }
        port_ = port;
        for (const fs::path& mount : {first(), second()}) {
            if (!mountAt(mount, "dir_cache=no")) {
                reason_ = "sshfs could not mount the folder over loopback";
                return;
            }
        }
    }

    ~TwoMounts() {
        for (const fs::path& mount : mounted_) {
            succeeds("fusermount -u -z " + mount.string());
        }
        if (sshdStarted_) {
            std::ifstream pidFile(work_ / "sshd.pid");
            pid_t sshd = 0;
            if (pidFile >> sshd && sshd > 0) {
                ::kill(sshd, SIGTERM);
            }
        }
    }

    TwoMounts(const TwoMounts&) = delete;
    TwoMounts& operator=(const TwoMounts&) = delete;

    // Why the two mounts could not be made; empty when they were.
    const std::string& unavailable() const { return reason_; }

    // Mounts the folder a third time, at cached(), as a machine that keeps what it saw of the
    // folder's files for a minute (as sshfs and NFS keep it for a while); false when it cannot.
    bool mountCached() {
        fs::create_directories(cached());
        return mountAt(cached(), "entry_timeout=60,attr_timeout=60");
    }

    // The folder itself, and the same folder as each machine sees it.
    fs::path shared() const { return work_ / "shared"; }
    fs::path first() const { return work_ / "first"; }
    fs::path second() const { return work_ / "second"; }
    fs::path cached() const { return work_ / "cached"; }

  private:
    bool mountAt(const fs::path& mount, const std::string& cacheOptions) {
        const fs::path& work = work_.path();
        if (!succeeds("sshfs -p " + std::to_string(port_) +
                      " -o IdentityFile=" + (work / "user_key").string() +
                      ",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null,BatchMode=yes,"
                      "LogLevel=ERROR," +
                      cacheOptions + " root@127.0.0.1:" + shared().string() + " " +
                      mount.string())) {
            return false;
        }
        mounted_.push_back(mount);
        return true;
    }

    static std::string whyNot() {
        if (::geteuid() != 0) {
            return "mounting a folder over sshfs here needs root";
        }
        for (const char* command : {"sshfs", "ssh-keygen", "fusermount"}) {
            if (!hasCommand(command)) {
                return std::string("needs ") + command + " (Debian: sshfs openssh-client)";
            }
        }
        if (!fs::exists("/usr/sbin/sshd")) {
            return "needs sshd (Debian: openssh-server)";
        }
        if (!fs::exists("/dev/fuse")) {
            return "needs FUSE (/dev/fuse)";
        }
        return {};
    }

    ScratchDirectory work_;
    std::string reason_;
    bool sshdStarted_ = false;
    int port_ = 0;
    std::vector<fs::path> mounted_;
};

class SharedBetweenMachines : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!mounts_.unavailable().empty()) {
            GTEST_SKIP() << mounts_.unavailable();
        }
        writeKeyFile(mounts_.shared() / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
    }

    // Every key file in the shared folder, or in `folder`: the key and its numbered backups.
    std::vector<Bytes> keysInTheFolder() const { return keysIn(mounts_.shared()); }
    static std::vector<Bytes> keysIn(const fs::path& folder) {
        std::vector<Bytes> keys;
        for (const std::string& name : entriesOf(folder)) {
            if (name.rfind("vorandel.masterkey", 0) == 0 && name != "vorandel.masterkey.lock") {
                keys.push_back(readFile(folder / name));
            }
        }
        return keys;
    }

    // Whether one of the folder's keys encrypts `plaintext` to the file `encrypted`.
    bool someKeyDecrypts(const std::string& encrypted, const Bytes& plaintext) const {
        return someKeyIn(mounts_.shared(), encrypted, plaintext);
    }
    static bool someKeyIn(const fs::path& folder, const std::string& encrypted,
                          const Bytes& plaintext) {
        if (!fs::exists(folder / encrypted)) {
            return false;
        }
        const Bytes ciphertext = readFile(folder / encrypted);
        for (const Bytes& key : keysIn(folder)) {
            if (encryptedFile(keyFromDigits(keyDigitsOf(key)), plaintext) == ciphertext) {
                return true;
            }
        }
        return false;
    }

    TwoMounts mounts_;
};

// The first machine's new key is held back before it takes the key's name, while the second
// machine makes a key of its own: each file stays decryptable by a key in the folder, and the
// key both replaced is kept. The second machine is this one under another host name (a UTS
// namespace of its own), or this very machine through its second mount.
TEST_F(SharedBetweenMachines, NoKeyIsLostWhenTwoMachinesMakeKeysAtOnce) {
    const struct {
        const char* name;
        std::vector<std::string> wrapper;
    } secondMachines[] = {
        {"another machine",
         {"unshare", "--uts", "sh", "-c", "hostname another-machine && exec \"$@\"", "sh"}},
        {"this machine through its other mount", {}},
    };
    for (const auto& secondMachine : secondMachines) {
        SCOPED_TRACE(secondMachine.name);
        for (const std::string& name : entriesOf(mounts_.shared())) {
            fs::remove(mounts_.shared() / name);
        }
        writeKeyFile(mounts_.shared() / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
        const Bytes first = "encrypted on the first machine";
        const Bytes second = "encrypted on the second machine";
        writeFile(mounts_.shared() / "first.txt", first);
        writeFile(mounts_.shared() / "second.txt", second);
        RunOptions slowRename;
        // The key's rename is the run's first; held back far longer than a run takes.
        slowRename.wrapper = injectingSyscalls(
            "renameat,rename,renameat2", "renameat,rename,renameat2:delay_enter=5000000:when=1");
        RunningVorandel firstRun(mounts_.first(), {"-crypt", "first.txt", "-init"}, slowRename);
        // Its backup of the old key is made: it is about to put its new key in place.
        ASSERT_TRUE(waitForFile(mounts_.shared() / "vorandel.masterkey.~1~"));
        RunOptions onTheSecond;
        onTheSecond.wrapper = secondMachine.wrapper;
        const RunResult secondResult =
            runVorandel(mounts_.second(), {"-crypt", "second.txt", "-init"}, onTheSecond);
        const RunResult firstResult = firstRun.wait();
        EXPECT_EQ(firstResult.exitStatus, 0) << firstResult.output << firstResult.errors;
        EXPECT_EQ(secondResult.exitStatus, 0) << secondResult.output << secondResult.errors;
        EXPECT_TRUE(someKeyDecrypts("first.txt.vorandel", first))
            << "the first machine's key is lost";
        EXPECT_TRUE(someKeyDecrypts("second.txt.vorandel", second))
            << "the second machine's key is lost";
        const std::vector<Bytes> keys = keysInTheFolder();
        EXPECT_NE(std::find(keys.begin(), keys.end(), keyFileFor(KEY_DIGITS)), keys.end())
            << "the key both replaced is lost";
    }
}

// Two runs make keys at once in one folder, the second on a clone of the first's machine or in
// a container on it, each through its own view of the folder: a mount each, or one on the file
// server's own disk, where a flock taken through a mount does not show. A clone has the
// machine's host name and machine id, and another boot id, or the same one where it was
// started from an image of the machine's memory; a container has the machine's boot id and a
// PID namespace of its own. Neither run takes the other's live lock for a leftover: one waits
// for the other, and every key that encrypted something is kept. The rows run at once.
TEST_F(SharedBetweenMachines, NoKeyIsLostWhenClonesOrContainersMakeKeysAtOnce) {
    const ScratchDirectory ids;
    const std::string bootId = firstWordOf("/proc/sys/kernel/random/boot_id");
    ASSERT_FALSE(bootId.empty());
    writeFile(ids / "machine-id", firstWordOf("/etc/machine-id") + "\n");
    writeFile(ids / "same-boot-id", bootId + "\n");
    writeFile(ids / "other-boot-id", "00000000-0000-4000-8000-000000000000\n");
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    auto clone = [&](const char* bootIdFile) {
        return std::vector<std::string>{
            "unshare",
            "--mount",
            "--uts",
            "sh",
            "-c",
            std::string("hostname '") + host + "' && { [ ! -e /etc/machine-id ] || mount --bind '" +
                (ids / "machine-id").string() + "' /etc/machine-id; } && mount --bind '" +
                (ids / bootIdFile).string() + "' /proc/sys/kernel/random/boot_id && exec \"$@\"",
            "sh"};
    };
    const struct {
        const char* name;
        std::vector<std::string> wrapper;
    } secondRuns[] = {
        {"this-machine", {}},
        {"clone-other-boot", clone("other-boot-id")},
        {"clone-same-boot", clone("same-boot-id")},
        {"container", {"unshare", "--pid", "--fork", "--mount-proc"}},
    };
    const struct {
        const char* name;
        fs::path first;
        fs::path second;
    } placements[] = {
        {"mount-each", mounts_.first(), mounts_.second()},
        {"second-on-the-server", mounts_.first(), mounts_.shared()},
        {"first-on-the-server", mounts_.shared(), mounts_.second()},
    };
    struct Row {
        std::string folder;
        std::unique_ptr<RunningVorandel> first;
        std::unique_ptr<RunningVorandel> second;
    };
    std::vector<Row> rows;
    RunOptions slowRename;
    // The key's rename is the run's first; held back far longer than a run takes.
    slowRename.wrapper = injectingSyscalls("renameat,rename,renameat2",
                                           "renameat,rename,renameat2:delay_enter=6000000:when=1");
    for (const auto& placement : placements) {
        for (const auto& secondRun : secondRuns) {
            const std::string folder = std::string(placement.name) + "-" + secondRun.name;
            fs::create_directory(mounts_.shared() / folder);
            writeKeyFile(mounts_.shared() / folder / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
            writeFile(mounts_.shared() / folder / "first.txt", "encrypted by the first run");
            writeFile(mounts_.shared() / folder / "second.txt", "encrypted by the second run");
            rows.push_back(
                {folder,
                 std::make_unique<RunningVorandel>(
                     placement.first / folder,
                     std::vector<std::string>{"-crypt", "first.txt", "-init"}, slowRename),
                 nullptr});
        }
    }
    std::size_t index = 0;
    for (const auto& placement : placements) {
        for (const auto& secondRun : secondRuns) {
            Row& row = rows[index++];
            // The first run's backup of the old key is made: it is about to put its new key in
            // place, and holds the lock.
            ASSERT_TRUE(waitForFile(mounts_.shared() / row.folder / "vorandel.masterkey.~1~"))
                << row.folder;
            RunOptions options;
            options.wrapper = secondRun.wrapper;
            row.second = std::make_unique<RunningVorandel>(
                placement.second / row.folder,
                std::vector<std::string>{"-crypt", "second.txt", "-init"}, options);
        }
    }
    for (Row& row : rows) {
        SCOPED_TRACE(row.folder);
        const fs::path folder = mounts_.shared() / row.folder;
        const RunResult first = row.first->wait();
        const RunResult second = row.second->wait();
        EXPECT_EQ(first.exitStatus, 0) << first.output << first.errors;
        EXPECT_EQ(second.exitStatus, 0) << second.output << second.errors;
        EXPECT_TRUE(someKeyIn(folder, "first.txt.vorandel", "encrypted by the first run"))
            << "the first run's key is lost";
        EXPECT_TRUE(someKeyIn(folder, "second.txt.vorandel", "encrypted by the second run"))
            << "the second run's key is lost";
        const std::vector<Bytes> keys = keysIn(folder);
        EXPECT_NE(std::find(keys.begin(), keys.end(), keyFileFor(KEY_DIGITS)), keys.end())
            << "the key both replaced is lost";
    }
}

// A run that holds the lock is held up (gdb stops it as it keeps the replaced key, as a closed
// laptop would) while another run takes its lock, as one may that found it unchanged for a day,
// and makes a lock file of its own there. Before it puts its new key in place, the held-up run
// finds that the lock's name no longer leads to its file, and fails with the key as it was; nor
// does it remove the other run's lock file. On the server's own disk the name leads to another
// file; through a mount, sshfs shows the new file under the old one's identity, and only what
// the file holds tells them apart.
TEST_F(SharedBetweenMachines, AHolderWhoseLockWasTakenPutsNoKeyInPlace) {
    const std::string unavailable = whyGdbCannotHoldTheProgram();
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    const LockMaker otherRun{"far-away-laptop", "0123456789abcdef0123456789abcdef", "", "4242"};
    const struct {
        const char* folder;
        fs::path view;
    } rows[] = {
        {"on-the-server", mounts_.shared()},
        {"through-a-mount", mounts_.first()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        const fs::path folder = mounts_.shared() / row.folder;
        fs::create_directory(folder);
        writeKeyFile(folder / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
        writeFile(folder / "notes.txt", "notes");
        const ScratchDirectory aside;
        const std::string othersLock = writeLockFile(aside / "lock", otherRun);
        const fs::path lock = folder / "vorandel.masterkey.lock";
        RunOptions heldUp;
        heldUp.wrapper = heldUnderGdb("vorandel::platform::linkAs",
                                      "rm -f '" + lock.string() + "' && cp '" +
                                          (aside / "lock").string() + "' '" + lock.string() + "'",
                                      aside / "gdb.log");
        const RunResult result =
            runVorandel(row.view / row.folder, {"-crypt", "notes.txt", "-init"}, heldUp);
        ASSERT_TRUE(heldThere(aside / "gdb.log"))
            << "the run was not held up where the test takes its lock";
        EXPECT_EQ(result.exitStatus, 1) << result.output << result.errors;
        EXPECT_EQ(result.output, KEY_NOT_CREATED);
        EXPECT_NE(result.errors.find("its lock file vorandel.masterkey.lock is no longer the one "
                                     "this run made"),
                  std::string::npos)
            << result.errors;
        EXPECT_EQ(readFile(folder / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
        EXPECT_FALSE(fs::exists(folder / "notes.txt.vorandel"));
        EXPECT_TRUE(fs::exists(lock) && readFile(lock) == othersLock)
            << "the other run's lock file was removed or changed";
        EXPECT_EQ(temporaryFilesIn(folder), std::vector<std::string>{});
    }
}

// A run that could read no id of its boot (a container may hide it) leaves its lock file's boot
// line empty, which says nothing about when it was made: a run that can read its boot id, through
// the other mount, waits for that live run's lock file, and neither key is lost.
TEST_F(SharedBetweenMachines, ALockFileWithoutABootLineIsNoEarlierBoots) {
    const std::vector<std::string> noBootId = {
        "unshare",
        "--mount",
        "sh",
        "-c",
        "mount --bind /dev/null /proc/sys/kernel/random/boot_id && exec \"$@\"",
        "sh"};
    const Bytes first = "encrypted through the first mount";
    const Bytes second = "encrypted through the second mount";
    writeFile(mounts_.shared() / "first.txt", first);
    writeFile(mounts_.shared() / "second.txt", second);
    RunOptions slowRename;
    slowRename.wrapper = noBootId;
    const std::vector<std::string> slowed = injectingSyscalls(
        "renameat,rename,renameat2", "renameat,rename,renameat2:delay_enter=3000000:when=1");
    slowRename.wrapper.insert(slowRename.wrapper.end(), slowed.begin(), slowed.end());
    RunningVorandel firstRun(mounts_.first(), {"-crypt", "first.txt", "-init"}, slowRename);
    ASSERT_TRUE(waitForFile(mounts_.shared() / "vorandel.masterkey.~1~"));
    const RunResult secondResult = runVorandel(mounts_.second(), {"-crypt", "second.txt", "-init"});
    const RunResult firstResult = firstRun.wait();
    EXPECT_EQ(firstResult.exitStatus, 0) << firstResult.output << firstResult.errors;
    EXPECT_EQ(secondResult.exitStatus, 0) << secondResult.output << secondResult.errors;
    EXPECT_TRUE(someKeyDecrypts("first.txt.vorandel", first)) << "the first run's key is lost";
    EXPECT_TRUE(someKeyDecrypts("second.txt.vorandel", second)) << "the second run's key is lost";
}

// A run on this machine that was killed while it held the lock leaves its lock file behind,
// and no flock of a mount tells the next run that no one holds it: the file's lines do, a
// process of this boot that is gone. The next new key, through either mount, goes ahead at
// once and keeps the key it replaces.
TEST_F(SharedBetweenMachines, TheLockFileOfAKilledRunOnThisMachineHoldsNoNewKeyUp) {
    writeFile(mounts_.shared() / "notes.txt", "notes");
    for (const fs::path& mount : {mounts_.first(), mounts_.second()}) {
        SCOPED_TRACE(mount.string());
        RunOptions killedHoldingTheLock;
        // The key's rename is made while the run holds the lock.
        killedHoldingTheLock.wrapper = injectingSyscalls(
            "renameat,rename,renameat2", "renameat,rename,renameat2:signal=SIGKILL:when=1");
        const RunResult killed =
            runVorandel(mounts_.first(), {"-crypt", "notes.txt", "-init"}, killedHoldingTheLock);
        ASSERT_EQ(killed.exitStatus, 128 + SIGKILL) << killed.output << killed.errors;
        ASSERT_TRUE(fs::exists(mounts_.shared() / "vorandel.masterkey.lock"));
        const Bytes replaced = readFile(mounts_.shared() / "vorandel.masterkey");
        RunOptions bounded;
        bounded.wrapper = {"timeout", "15"};
        const auto start = std::chrono::steady_clock::now();
        const RunResult next = runVorandel(mount, {"-crypt", "notes.txt", "-init"}, bounded);
        EXPECT_EQ(next.exitStatus, 0) << "124: held up until the timeout\n" << next.errors;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the leftover was waited for";
        const std::vector<Bytes> keys = keysInTheFolder();
        EXPECT_NE(std::find(keys.begin(), keys.end(), replaced), keys.end())
            << "the replaced key was not kept";
        ASSERT_FALSE(fs::exists(mounts_.shared() / "vorandel.masterkey.lock"));
    }
}

// Runs the program as a machine whose clock is `seconds` off, through a preloaded library;
// nothing where there is none to preload (a static cross build).
std::optional<RunOptions> clockOffBy(long seconds) {
#if defined(VORANDEL_SHIFTED_CLOCK_LIBRARY)
    RunOptions options;
    options.wrapper = {"env", "LD_PRELOAD=" VORANDEL_SHIFTED_CLOCK_LIBRARY,
                       "ASAN_OPTIONS=verify_asan_link_order=0",
                       "VORANDEL_CLOCK_SHIFT=" + std::to_string(seconds)};
    return options;
#else
    (void)seconds;
    return std::nullopt;
#endif
}

constexpr long TWO_DAYS = 2 * 24 * 3600;

// A machine that runs the program in the shared folder beside another one's run: its own
// folder (one of the mounts, or the server's own disk) and how far off its clock is.
struct OtherRun {
    const char* name;
    bool onTheServer;
    long clockOff;
};

// Each machine that runs the program beside a live run on the first: the second, with its clock
// right or two days ahead or behind, and the file server itself, on the folder's own disk.
const OtherRun OTHER_RUNS[] = {
    {"the other machine", false, 0},
    {"the other machine, its clock two days ahead", false, TWO_DAYS},
    {"the other machine, its clock two days behind", false, -TWO_DAYS},
    {"the file server, on its own disk", true, 0},
    {"the file server, its clock two days ahead", true, TWO_DAYS},
};

// A run on the first machine is stopped with its temporary file half written (as a laptop's lid
// or a stalled network stops it), far longer than a local leftover once needed to be left
// alone, while every other machine writes into the folder: no clock that is wrong, and no flock
// that the server's own disk shows free, makes the stopped run's file a leftover, and once it
// goes on the run completes.
TEST_F(SharedBetweenMachines, AStoppedRunsTemporaryFileOutlivesTheOtherMachinesRuns) {
    const Bytes plaintext = randomBytes(64 * 1024 * 1024 + 5, 29);
    writeFile(mounts_.shared() / "big.bin", plaintext);
    writeFile(mounts_.shared() / "small.txt", "a few bytes");
    RunOptions stoppable;
    stoppable.ownProcessGroup = true;
    RunningVorandel stopped(mounts_.first(), {"-crypt", "big.bin"}, stoppable);
    ASSERT_TRUE(waitForTemporaryFile(mounts_.shared()));
    stopped.signal(SIGSTOP);
    const std::vector<std::string> live = temporaryFilesIn(mounts_.shared());
    // Past the 10 seconds after which a file that nothing writes to and no flock holds was once
    // a leftover on a disk of this machine's own.
    std::this_thread::sleep_for(11s);
    for (const OtherRun& row : OTHER_RUNS) {
        SCOPED_TRACE(row.name);
        const std::optional<RunOptions> clock = clockOffBy(row.clockOff);
        if (!clock) {
            continue;  // no clock to set off here: the rows with the right one run
        }
        const RunResult other = runVorandel(row.onTheServer ? mounts_.shared() : mounts_.second(),
                                            {"-crypt", "small.txt"}, *clock);
        EXPECT_EQ(other.exitStatus, 0) << other.output << other.errors;
        EXPECT_EQ(temporaryFilesIn(mounts_.shared()), live)
            << "the stopped run's temporary file was swept";
    }
    stopped.signal(SIGCONT);
    const RunResult result = stopped.wait();
    EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
    EXPECT_TRUE(readFile(mounts_.shared() / "big.bin.vorandel") ==
                encryptedFile(keyFromDigits(KEY_DIGITS), plaintext));
}

// The first machine's new key is made and waits for the key's lock, which a live run holds,
// and the run is stopped there: the second machine, its clock days ahead or behind, and the
// server leave the new key's temporary file, and once the lock is free the new key is made and
// the old one kept.
TEST_F(SharedBetweenMachines, ANewKeyWaitingForTheLockOutlivesTheOtherMachinesRuns) {
    writeFile(mounts_.shared() / "notes.txt", "notes");
    writeFile(mounts_.shared() / "other.txt", "another file");
    const fs::path lock = mounts_.shared() / "vorandel.masterkey.lock";
    writeLockFile(lock, thisMachine(std::to_string(::getpid())));
    RunOptions stoppable;
    stoppable.ownProcessGroup = true;
    RunningVorandel waiting(mounts_.first(), {"-crypt", "notes.txt", "-init"}, stoppable);
    ASSERT_TRUE(waitForTemporaryFile(mounts_.shared()));
    waiting.signal(SIGSTOP);
    const std::vector<std::string> live = temporaryFilesIn(mounts_.shared());
    for (const OtherRun& row : OTHER_RUNS) {
        SCOPED_TRACE(row.name);
        const std::optional<RunOptions> clock = clockOffBy(row.clockOff);
        if (!clock) {
            continue;
        }
        const RunResult other = runVorandel(row.onTheServer ? mounts_.shared() : mounts_.second(),
                                            {"-crypt", "other.txt"}, *clock);
        EXPECT_EQ(other.exitStatus, 0) << other.output << other.errors;
        EXPECT_EQ(temporaryFilesIn(mounts_.shared()), live)
            << "the waiting new key's temporary file was swept";
    }
    // Well within the 20 seconds that the stopped run waits for the lock.
    fs::remove(lock);
    waiting.signal(SIGCONT);
    const RunResult result = waiting.wait();
    EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
    EXPECT_EQ(readFile(mounts_.shared() / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));
    EXPECT_TRUE(someKeyDecrypts("notes.txt.vorandel", "notes"));
}

// A temporary file that names no maker a run could show ended (sshfs keeps no mark) is judged
// by the folder's own clock, whatever the sweeping machine's says: one that nothing has changed
// for a day is a leftover; one changed within the day, or dated past the folder's now, is not.
TEST_F(SharedBetweenMachines, ATemporaryFileIsAgedByTheFoldersOwnClock) {
    writeFile(mounts_.shared() / "small.txt", "a few bytes");
    const std::time_t now = std::time(nullptr);
    const struct {
        const char* name;
        std::time_t dated;
        bool leftOver;
    } files[] = {
        {"vorandel-00000000000000a1.tmp", now - TWO_DAYS, true},
        {"vorandel-00000000000000a2.tmp", now - 23 * 3600, false},
        {"vorandel-00000000000000a3.tmp", now + TWO_DAYS, false},
    };
    for (long clockOff : {0L, 3 * 24 * 3600L, -3 * 24 * 3600L}) {
        SCOPED_TRACE("the sweeping machine's clock off by " + std::to_string(clockOff) + " s");
        const std::optional<RunOptions> clock = clockOffBy(clockOff);
        if (!clock) {
            continue;
        }
        for (const auto& file : files) {
            writeFile(mounts_.shared() / file.name, "a run's file");
            // Dated through a mount, whose change time sshfs gives as the modification time.
            const timespec times[2] = {{file.dated, 0}, {file.dated, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, (mounts_.first() / file.name).c_str(), times, 0), 0);
        }
        const RunResult sweeping = runVorandel(mounts_.second(), {"-crypt", "small.txt"}, *clock);
        EXPECT_EQ(sweeping.exitStatus, 0) << sweeping.output << sweeping.errors;
        for (const auto& file : files) {
            EXPECT_EQ(fs::exists(mounts_.shared() / file.name), !file.leftOver) << file.name;
            fs::remove(mounts_.shared() / file.name);
        }
    }
}

// A machine whose cache still shows a file that another machine has just removed (sshfs, NFS
// with its attribute cache) finds it gone when it reads it or links it: the file the output
// replaces is nothing to keep, and the run completes. As GNU parallel spreads a tree's
// decryptions over two machines, one of which removed the older plaintext.
TEST_F(SharedBetweenMachines, AFileThatACacheStillShowsAfterItWentIsNothingToKeep) {
    ASSERT_TRUE(mounts_.mountCached()) << "sshfs could not mount the folder a third time";
    const Bytes plaintext = "decrypted on the machine with the cache";
    writeFile(mounts_.shared() / "notes.txt.vorandel",
              encryptedFile(keyFromDigits(KEY_DIGITS), plaintext));
    writeFile(mounts_.shared() / "other.txt", "another file");
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* removed;
    } rows[] = {
        {"a decryption over a plaintext of other bytes",
         {"-decrypt", "notes.txt.vorandel"},
         "notes.txt"},
        {"a new key over the old one", {"-crypt", "other.txt", "-init"}, "vorandel.masterkey"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.removed) != "vorandel.masterkey") {
            writeFile(mounts_.shared() / row.removed, "an older file of other bytes");
        }
        // The cached machine has seen the file; the server then removes it.
        ASSERT_TRUE(fs::exists(mounts_.cached() / row.removed));
        fs::remove(mounts_.shared() / row.removed);
        ASSERT_TRUE(fs::exists(mounts_.cached() / row.removed))
            << "the cache no longer shows the file: the run would not meet it";
        const RunResult result = runVorandel(mounts_.cached(), row.arguments);
        EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
        EXPECT_EQ(result.output, "");
        // A new key says that nothing was kept of the key file that was gone.
        const bool newKey = std::string(row.removed) == "vorandel.masterkey";
        EXPECT_EQ(result.errors, newKey ? notices::madeNewKey("") : "");
        EXPECT_FALSE(fs::exists(mounts_.shared() / (std::string(row.removed) + ".~1~")))
            << "a backup of a file that was gone";
    }
    EXPECT_EQ(readFile(mounts_.shared() / "notes.txt"), plaintext);
    EXPECT_TRUE(someKeyDecrypts("other.txt.vorandel", "another file"));
}

// A lock file that a run which ended (killed, or on a machine that lost its power) left in a
// folder of the shared mount is judged by what can be shown of its maker, since a flock taken
// through one mount shows nothing through another, and a host name and a machine id are a
// clone's as much as the machine's: a process of this boot and PID namespace that is gone,
// has ended, or whose number another process has now (its start time tells) left it, and it
// is removed and the key is made. A maker that may still run (a process that still runs, an
// earlier boot's or a clone's, a container's, another machine's) is waited for, and the run
// ends after its wait with the key as it was, naming the process and the file to delete;
// unless the file has not changed for a day by the folder's own clock, whatever this
// machine's clock says. The rows run at once.
TEST_F(SharedBetweenMachines, ALockFileThatARunLeftIsJudgedByWhatCanBeShownOfItsMaker) {
    const LockMaker live = thisMachine(std::to_string(::getpid()));
    ASSERT_FALSE(live.boot.empty());
    ASSERT_FALSE(live.pidns.empty());
    LockMaker runs = live;
    runs.started = startTimeOf(::getpid());
    runs.view = "shared";
    ASSERT_FALSE(runs.started.empty());
    LockMaker gone = runs;
    gone.process = std::to_string(pidOfAnEndedProcess());
    LockMaker numberGivenAgain = runs;
    numberGivenAgain.started = std::to_string(std::stoll(runs.started) + 1);
    const UnreapedChild zombie;
    LockMaker ended = runs;
    ended.process = std::to_string(zombie.pid());
    ended.started = startTimeOf(zombie.pid());
    LockMaker earlierBoot = gone;
    earlierBoot.boot = "00000000-0000-4000-8000-000000000000";
    LockMaker container = gone;
    container.pidns = "4026530000";
    const LockMaker otherMachine{
        "far-away-laptop", "0123456789abcdef0123456789abcdef", live.boot, "4242", "", "", "",
        "shared"};
    LockMaker previousVersion = live;
    previousVersion.process = gone.process;
    previousVersion.pidns.clear();
    previousVersion.timens.clear();
    const std::vector<std::string> clockTwoDaysAhead = {
#if defined(VORANDEL_SHIFTED_CLOCK_LIBRARY)
        "env",
        "LD_PRELOAD=" VORANDEL_SHIFTED_CLOCK_LIBRARY,
        "ASAN_OPTIONS=verify_asan_link_order=0",
        "VORANDEL_CLOCK_SHIFT=172800"
#endif
    };
    // A new key, or a decryption over a file of other bytes, which it keeps as a backup under
    // a lock of its own; the encrypted file is dated two days ahead of the folder's clock, and
    // so is the output, as it keeps its input's times.
    enum Replacing { KEY, DECRYPTED };
    const struct {
        const char* folder;
        LockMaker maker;
        const char* changed;  // for touch -d; empty: as it was written
        std::vector<std::string> wrapper;
        bool leftOver;
        Replacing replacing = KEY;
    } rows[] = {
        {"gone-process", gone, "", {}, true},
        {"number-given-again", numberGivenAgain, "", {}, true},
        {"ended-unreaped", ended, "", {}, true},
        {"process-that-runs", runs, "", {}, false},
        {"earlier-boot-or-clone", earlierBoot, "", {}, false},
        {"container", container, "", {}, false},
        {"other-machine", otherMachine, "", {}, false},
        {"other-machine-two-days-ago", otherMachine, "2 days ago", {}, true},
        {"other-machine-two-days-ahead", otherMachine, "2 days", {}, false},
        {"other-machine-this-clock-two-days-ahead", otherMachine, "", clockTwoDaysAhead, false},
        {"previous-version", previousVersion, "", {}, false},
        {"previous-version-two-days-ago", previousVersion, "2 days ago", {}, true},
        {"decrypted-gone-process", gone, "", {}, true, DECRYPTED},
        {"decrypted-other-machine", otherMachine, "", {}, false, DECRYPTED},
        {"decrypted-other-machine-two-days-ago", otherMachine, "2 days ago", {}, true, DECRYPTED},
    };
    const Bytes decrypted = "notes";
    const Bytes replaced = "the notes as they were before";
    std::vector<std::unique_ptr<RunningVorandel>> runsOfRows;
    std::vector<std::string> texts;
    for (const auto& row : rows) {
        const fs::path folder = mounts_.shared() / row.folder;
        fs::create_directory(folder);
        writeKeyFile(folder / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
        std::vector<std::string> arguments = {"-crypt", "notes.txt", "-init"};
        std::string lock = "vorandel.masterkey.lock";
        if (row.replacing == KEY) {
            writeFile(folder / "notes.txt", decrypted);
        } else {
            writeFile(folder / "notes.txt", replaced);
            writeFile(folder / "notes.txt.vorandel",
                      encryptedFile(keyFromDigits(KEY_DIGITS), decrypted));
            ASSERT_TRUE(succeeds("touch -d '2 days' " + (folder / "notes.txt.vorandel").string()));
            arguments = {"-decrypt", "notes.txt.vorandel"};
            lock = platform::backupLockName("notes.txt");
        }
        texts.push_back(writeLockFile(folder / lock, row.maker));
        if (*row.changed != '\0') {
            ASSERT_TRUE(succeeds("touch -d '" + std::string(row.changed) + "' " +
                                 (folder / lock).string()));
        }
        RunOptions options;
        options.wrapper = row.wrapper;
        runsOfRows.push_back(
            std::make_unique<RunningVorandel>(mounts_.first() / row.folder, arguments, options));
    }
    for (std::size_t i = 0; i < runsOfRows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.folder);
        const fs::path folder = mounts_.shared() / row.folder;
        const bool key = row.replacing == KEY;
        const std::string lock =
            key ? "vorandel.masterkey.lock" : platform::backupLockName("notes.txt");
        const fs::path target = folder / (key ? "vorandel.masterkey" : "notes.txt");
        const fs::path backup = folder / (key ? "vorandel.masterkey.~1~" : "notes.txt.~1~");
        const Bytes before = key ? keyFileFor(KEY_DIGITS) : replaced;
        const RunResult result = runsOfRows[i]->wait();
        if (row.leftOver) {
            EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
            EXPECT_FALSE(fs::exists(folder / lock));
            EXPECT_TRUE(fs::exists(backup) && readFile(backup) == before)
                << "the replaced file was not kept";
            continue;
        }
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, key ? KEY_NOT_CREATED : openFailed("notes.txt.vorandel"));
        EXPECT_EQ(readFile(target), before);
        EXPECT_FALSE(fs::exists(backup));
        EXPECT_TRUE(fs::exists(folder / lock) && readFile(folder / lock) == texts[i])
            << "the lock file was removed or changed";
        const std::string started = row.maker.started.empty() ? ""
                                                              : " (started " + row.maker.started +
                                                                    " clock ticks after its boot)";
        EXPECT_NE(
            result.errors.find("its lock file " + lock + " is held by process " +
                               row.maker.process + started + " on " + row.maker.host +
                               "; if that process no longer runs there, delete " + lock + "\n"),
            std::string::npos)
            << result.errors;
    }
}

// Whether some process of this machine has the file `path` open: on the file server, the sftp
// server that a mount's open of it reached.
bool someProcessHasOpen(const fs::path& path) {
    // Processes come and go meanwhile: what cannot be read is passed over.
    std::error_code error;
    for (fs::directory_iterator process("/proc", error), end; !error && process != end;
         process.increment(error)) {
        std::error_code gone;
        for (fs::directory_iterator handle(process->path() / "fd", gone); !gone && handle != end;
             handle.increment(gone)) {
            std::error_code unreadable;
            if (fs::read_symlink(handle->path(), unreadable) == path) {
                return true;
            }
        }
    }
    return false;
}

// A network file system may look an open file up by its name, as sshfs does for the file's
// status: once the maker of a lock file that a run has just opened removes it, as it does when
// it is done, the file the run holds open shows no status. That is a lock gone, never another
// user's file: the run takes the lock and goes ahead, a new key or a decryption over a file of
// other bytes alike. The run's open of the lock file (its second: the first is its own try to
// make it) is held up by strace, with the file open on the server, until the test has removed it.
TEST_F(SharedBetweenMachines, ALockFileRemovedOnceARunHasOpenedItIsALockGone) {
    if (!hasCommand("strace")) {
        GTEST_SKIP() << "holding the run up in its open needs strace";
    }
    LockMaker live = thisMachine(std::to_string(::getpid()));
    live.started = startTimeOf(::getpid());
    live.view = "shared";
    ASSERT_FALSE(live.started.empty());
    const Bytes decrypted = "notes";
    const Bytes replaced = "the notes as they were before";
    const struct {
        const char* folder;
        bool decryption;  // over a file of other bytes; else a new key
        std::vector<std::string> arguments;
        std::string lock;
        const char* target;
        Bytes before;
    } rows[] = {
        {"new-key",
         false,
         {"-crypt", "notes.txt", "-init"},
         "vorandel.masterkey.lock",
         "vorandel.masterkey",
         keyFileFor(KEY_DIGITS)},
        {"decryption",
         true,
         {"-decrypt", "notes.txt.vorandel"},
         platform::backupLockName("notes.txt"),
         "notes.txt",
         replaced},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        const fs::path folder = mounts_.shared() / row.folder;
        fs::create_directory(folder);
        writeKeyFile(folder / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
        writeFile(folder / "notes.txt", row.decryption ? replaced : decrypted);
        if (row.decryption) {
            writeFile(folder / "notes.txt.vorandel",
                      encryptedFile(keyFromDigits(KEY_DIGITS), decrypted));
        }
        writeLockFile(folder / row.lock, live);
        RunOptions heldInItsOpen;
        heldInItsOpen.wrapper = injectingSyscalls("openat", "openat:delay_exit=5000000:when=2");
        heldInItsOpen.wrapper.insert(heldInItsOpen.wrapper.end(), {"-P", row.lock});
        RunningVorandel run(mounts_.first() / row.folder, row.arguments, heldInItsOpen);
        bool opened = false;
        for (int tries = 0; tries < 400 && !opened; ++tries) {
            std::this_thread::sleep_for(10ms);
            opened = someProcessHasOpen(folder / row.lock);
        }
        ASSERT_TRUE(opened) << "the run did not open the lock file";
        fs::remove(folder / row.lock);
        const RunResult result = run.wait();
        EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
        EXPECT_EQ(result.errors.find("is not this user's own file"), std::string::npos)
            << result.errors;
        const fs::path backup = folder / (std::string(row.target) + ".~1~");
        EXPECT_TRUE(fs::exists(backup) && readFile(backup) == row.before)
            << "the replaced file was not kept";
        EXPECT_FALSE(fs::exists(folder / row.lock));
        if (row.decryption) {
            EXPECT_EQ(readFile(folder / "notes.txt"), decrypted);
        }
    }
}

}  // namespace
}  // namespace vorandel::test
