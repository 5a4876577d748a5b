// End-to-end: the lock file by which runs that keep backups in one folder take turns, on a disk
// of this machine's own. Which leftover a run takes, judged by what can be shown of its maker;
// the races on the lock's name, made to happen on purpose under gdb; and what another user puts
// under the names that the lock, the key and the temporary files use.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "support/files.h"
#include "support/keys.h"
#include "support/locks.h"
#include "support/other_user.h"
#include "support/platform_side.h"
#include "support/program_runs.h"
#include "support/run_program.h"
#include "support/syscall_faults.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string LOCK = "vorandel.masterkey.lock";

// The line with which a run that waited past the bound names the lock file's maker.
std::string heldByLine(const LockMaker& maker) {
    const std::string started =
        maker.started.empty() ? "" : " (started " + maker.started + " clock ticks after its boot)";
    return "its lock file " + LOCK + " is held by process " + maker.process + started + " on " +
           maker.host + "; if that process no longer runs there, delete " + LOCK + "\n";
}

// A lock file that a run which ended left on this machine's own disk is judged by what can be
// shown, never by a host name or a machine id. Where its maker saw a disk of its own too (or it
// names no maker, as an early version left it), its free flock shows the maker gone, whatever
// boot or PID namespace the maker ran in, and it is taken at once; so is one of a gone process
// of this boot and PID namespace. One that a run made through a network mount of this disk,
// whose flock does not show here, by a process this run cannot look up (of another boot, of
// another PID namespace), and one of the previous version, which did not say how its maker saw
// the folder, may still be held: the run waits, and past the bound names the process and the
// file to delete. The rows run at once.
TEST_F(LockFiles, ALeftoverOnThisDiskIsJudgedByWhatCanBeShown) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_MACHINE_IDENTITY;
    }
    LockMaker gone = thisMachine(std::to_string(pidOfAnEndedProcess()));
    ASSERT_FALSE(gone.boot.empty());
    ASSERT_FALSE(gone.pidns.empty());
    gone.started = "1";
    gone.view = "own";
    const std::string live = std::to_string(::getpid());
    LockMaker otherBoot = gone;
    otherBoot.boot = "00000000-0000-4000-8000-000000000000";
    LockMaker otherNamespace = gone;
    otherNamespace.pidns = "4026530000";
    LockMaker liveOtherBoot = otherBoot;
    liveOtherBoot.process = live;
    LockMaker liveOtherNamespace = otherNamespace;
    liveOtherNamespace.process = live;
    LockMaker goneThroughAMount = gone;
    goneThroughAMount.view = "shared";
    LockMaker otherBootThroughAMount = otherBoot;
    otherBootThroughAMount.view = "shared";
    LockMaker otherNamespaceThroughAMount = otherNamespace;
    otherNamespaceThroughAMount.view = "shared";
    LockMaker previousVersion{gone.host, gone.machine, gone.boot, gone.process};
    const struct {
        const char* folder;
        std::optional<LockMaker> maker;  // none: an empty file
        bool leftOver;
    } rows[] = {
        {"gone", gone, true},
        {"other-boot", liveOtherBoot, true},
        {"other-pid-namespace", liveOtherNamespace, true},
        {"no-maker", std::nullopt, true},
        {"gone-through-a-mount", goneThroughAMount, true},
        {"other-boot-through-a-mount", otherBootThroughAMount, false},
        {"other-pid-namespace-through-a-mount", otherNamespaceThroughAMount, false},
        {"previous-version", previousVersion, false},
    };
    std::vector<std::unique_ptr<RunningVorandel>> runs;
    std::vector<std::string> texts;
    for (const auto& row : rows) {
        const fs::path folder = dir_ / row.folder;
        fs::create_directory(folder);
        writeKeyFile(folder / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
        writeFile(folder / "notes.txt", NOTES);
        if (row.maker) {
            texts.push_back(writeLockFile(folder / LOCK, *row.maker));
        } else {
            writeKeyFile(folder / LOCK, "");
            texts.emplace_back();
        }
        runs.push_back(std::make_unique<RunningVorandel>(
            folder, std::vector<std::string>{"-crypt", "notes.txt", "-init"}));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.folder);
        const fs::path folder = dir_ / row.folder;
        const RunResult result = runs[i]->wait();
        if (row.leftOver) {
            EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
            EXPECT_FALSE(fs::exists(folder / LOCK));
            EXPECT_TRUE(fs::exists(folder / "vorandel.masterkey.~1~") &&
                        readFile(folder / "vorandel.masterkey.~1~") == keyFileFor(KEY_DIGITS))
                << "the replaced key was not kept";
            continue;
        }
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, KEY_NOT_CREATED);
        EXPECT_EQ(readFile(folder / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
        EXPECT_FALSE(fs::exists(folder / "vorandel.masterkey.~1~"));
        EXPECT_TRUE(fs::exists(folder / LOCK) && readFile(folder / LOCK) == texts[i])
            << "the lock file was removed or changed";
        EXPECT_NE(result.errors.find(heldByLine(*row.maker)), std::string::npos) << result.errors;
    }
}

// A run in a PID namespace of its own that sees the /proc of another (unshare --pid without a
// /proc of its own) cannot look its maker up there: /proc/1 there is another process than its
// own namespace's 1. A lock file made through a network mount, by the live process 1 of that
// namespace, is then one whose maker may run: the run waits, and the lock file stays.
TEST_F(LockFiles, AMakerInAPidNamespaceWithoutItsOwnProcIsNotLookedUpInAnother) {
    if (::geteuid() != 0 || !hasCommand("unshare") ||
        std::system("unshare --pid --fork true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs root and unshare, for a PID namespace of its own";
    }
    const fs::path pidns = dir_ / "pidns";
    const fs::path go = dir_ / "go";
    RunOptions inside;
    inside.wrapper = {"unshare",
                      "--pid",
                      "--fork",
                      "sh",
                      "-c",
                      "readlink /proc/self/ns/pid > '" + pidns.string() + "' && until [ -e '" +
                          go.string() + "' ]; do sleep 0.05; done && exec timeout 3 \"$@\"",
                      "sh"};
    RunningVorandel run(dir_.path(), {"-crypt", "notes.txt", "-init"}, inside);
    ASSERT_TRUE(waitForFile(pidns));
    // "pid:[4026532000]": its inode, as a lock file names it.
    const std::string link = readFile(pidns);
    LockMaker firstProcess = thisMachine("1");
    firstProcess.pidns = link.substr(link.find('[') + 1, link.find(']') - link.find('[') - 1);
    firstProcess.started = "987654321";
    firstProcess.view = "shared";
    const std::string text = writeLockFile(dir_ / LOCK, firstProcess);
    writeFile(go, "");
    const RunResult result = run.wait();
    EXPECT_EQ(result.exitStatus, 124) << "the lock file was taken for a leftover\n"
                                      << result.errors;
    EXPECT_TRUE(fs::exists(dir_ / LOCK) && readFile(dir_ / LOCK) == text);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
}

// A lock file whose lines cannot be written is removed again, and the run ends with the
// system's reason: without its lines, any run would take it for an early version's leftover.
// Nor is one whose lines cannot be read taken for such a leftover. One that cannot be read back
// before the new key takes the key's name is no lock this run can show it holds: the key stays
// as it was, and the lock file, which the run could not tell from another run's, stays for the
// next run, which takes it at once.
TEST_F(LockFiles, ALockFileThatCannotBeWrittenOrReadBackHoldsNothing) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_MACHINE_IDENTITY;
    }
    if (!hasCommand("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    // A write names its file by its descriptor, which strace knows by the file's whole path.
    RunResult result =
        runFailing("write", "ENOSPC", {"-crypt", "notes.txt", "-init"}, "", (dir_ / LOCK).string());
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_NE(result.errors.find(": " + systemReason(ENOSPC) + "\n"), std::string::npos)
        << result.errors;
    EXPECT_FALSE(fs::exists(dir_ / LOCK));
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    const std::string othersLock =
        writeLockFile(dir_ / LOCK, {"far-away-laptop", "", "", "4242", "", "", "", "shared"});
    result =
        runFailing("pread64", "EIO", {"-crypt", "notes.txt", "-init"}, "", (dir_ / LOCK).string());
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_NE(result.errors.find(": " + systemReason(EIO) + "\n"), std::string::npos)
        << result.errors;
    EXPECT_TRUE(fs::exists(dir_ / LOCK) && readFile(dir_ / LOCK) == othersLock);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    fs::remove(dir_ / LOCK);
    // The lock file's opens: its making, the look back at it, the check before the key takes
    // the key's name, and the look before it is removed.
    result = runFailing("open,openat", "EIO", {"-crypt", "notes.txt", "-init"}, "3+", LOCK);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_NE(result.errors.find("is no longer the one this run made"), std::string::npos)
        << result.errors;
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    EXPECT_FALSE(fs::exists(dir_ / "notes.txt.vorandel"));
    EXPECT_TRUE(fs::exists(dir_ / LOCK));
    RunOptions bounded;
    bounded.wrapper = {"timeout", "10"};
    result = run({"-crypt", "notes.txt", "-init"}, bounded);
    EXPECT_EQ(result.exitStatus, 0) << "124: the leftover was waited for\n" << result.errors;
    EXPECT_FALSE(fs::exists(dir_ / LOCK));
    // A leftover whose name cannot be opened again for the look before it is removed (its
    // third open, after the making that found it and the look at it) may lead to another
    // run's new lock file by then: it is not removed.
    const std::string leftover =
        writeLockFile(dir_ / LOCK, thisMachine(std::to_string(pidOfAnEndedProcess())));
    result = runFailing("open,openat", "EIO", {"-crypt", "notes.txt", "-init"}, "3+", LOCK);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(fs::exists(dir_ / LOCK) && readFile(dir_ / LOCK) == leftover)
        << "a lock file that could not be looked at again was removed";
}

// The races on the lock's name, each made to happen in its very moment: the program is held
// under gdb there while the test, or a second run, does what another run could do then.
class LockFileRaces : public LockFiles {
  protected:
    void SetUp() override {
        const std::string unavailable = whyGdbCannotHoldTheProgram();
        if (!unavailable.empty()) {
            GTEST_SKIP() << unavailable;
        }
        LockFiles::SetUp();
    }

    ScratchDirectory aside_;
};

// A run that looks at a leftover judges it through the file it opened, and removes the name
// only while the name still leads to that file: the same file, and the same lines, since a
// network file system may show another machine's new lock file under the old one's identity
// (sshfs does), which an in-place rewrite shows on this disk. Here the run is held as it takes
// the leftover's flock (its second flock: the first is its temporary file's) while another run
// puts a lock file of its own under the name, which the first must leave alone. The other's
// lines are as long as the leftover's: only what they say tells them apart.
TEST_F(LockFileRaces, ALeftoverIsJudgedByTheFileOpenedNotByWhatItsNameHoldsLater) {
    LockMaker gone = thisMachine(std::to_string(pidOfAnEndedProcess()));
    gone.view = "shared";
    LockMaker other = gone;
    other.boot = "00000000-0000-4000-8000-000000000000";
    ASSERT_EQ(other.boot.size(), gone.boot.size());
    const struct {
        const char* what;
        const char* swap;  // how the other run's file takes the name, in the shell
    } swaps[] = {
        {"removed, and made anew", "rm \"$LOCK\" && cp \"$OTHER\" \"$LOCK\""},
        {"rewritten in place", "cat \"$OTHER\" > \"$LOCK\""},
    };
    for (const auto& swap : swaps) {
        SCOPED_TRACE(swap.what);
        fs::remove(dir_ / "vorandel.masterkey.~1~");
        fs::remove(aside_ / "swapped");
        writeLockFile(dir_ / LOCK, gone);
        const std::string othersLock = writeLockFile(aside_ / "lock", other);
        RunOptions held;
        held.wrapper = heldUnderGdb("flock",
                                    "LOCK='" + (dir_ / LOCK).string() + "' OTHER='" +
                                        (aside_ / "lock").string() + "' && " + swap.swap +
                                        " && touch '" + (aside_ / "swapped").string() + "'",
                                    aside_ / "gdb.log", 2);
        writeKeyFile(dir_ / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
        RunningVorandel run(dir_.path(), {"-crypt", "notes.txt", "-init"}, held);
        ASSERT_TRUE(waitForFile(aside_ / "swapped"));
        // Far longer than the run takes to judge the file it opened once it goes on.
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(fs::exists(dir_ / LOCK) && readFile(dir_ / LOCK) == othersLock)
            << "the other run's lock file was taken for the leftover";
        // The other run is done: the first goes ahead.
        fs::remove(dir_ / LOCK);
        const RunResult result = run.wait();
        EXPECT_TRUE(heldThere(aside_ / "gdb.log"));
        EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
        EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));
    }
}

// A run gives up its lock by removing the lock file while it still holds its flock, and only
// then lets the flock go: a run that looked at the file in between would take it for a
// leftover, and go ahead beside a run that holds the lock. Here the first run is held as it
// removes the file, and a second one, given two seconds, must still be waiting.
TEST_F(LockFileRaces, TheLockFileIsRemovedBeforeItsFlockIsLetGo) {
    writeFile(dir_ / "other.txt", "another file");
    const std::string secondRun = "cd '" + dir_.path().string() + "' && timeout 2 '" +
                                  VORANDEL_EXECUTABLE + "' -crypt other.txt -init; echo $? > '" +
                                  (aside_ / "second.status").string() + "'";
    RunOptions held;
    held.wrapper = heldUnderGdb("unlinkat", secondRun, aside_ / "gdb.log");
    const RunResult result = run({"-crypt", "notes.txt", "-init"}, held);
    ASSERT_TRUE(heldThere(aside_ / "gdb.log"));
    EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
    ASSERT_TRUE(fs::exists(aside_ / "second.status"));
    EXPECT_EQ(readFile(aside_ / "second.status"), "124\n")
        << "the second run went ahead while the first still held the lock";
    EXPECT_FALSE(fs::exists(dir_ / "other.txt.vorandel"));
}

// A lock file that a umask left without its owner's permissions (0000) cannot be opened by an
// ordinary user (root opens it all the same), and is given them back: by its name, but never
// through a link put under that name in the moment between the look at it and the change, which
// would change the mode of the file the link leads to. The run is held as it changes the mode.
TEST_F(LockFileRaces, AnUnreadableLockFileIsMendedNeverThroughALinkPutInItsPlace) {
    if (::geteuid() != 0 || !hasCommand("setpriv")) {
        GTEST_SKIP() << "acting as an ordinary user needs root and setpriv";
    }
    if (!otherUserCanReach(dir_.path()) || !otherUserCanReach(VORANDEL_EXECUTABLE)) {
        GTEST_SKIP() << "the ordinary user cannot reach the test's folder or the built program";
    }
    writeFile(dir_ / "shared.txt", "for everyone to read");
    fs::permissions(dir_ / "shared.txt", fs::perms(0644));
    writeFile(dir_ / LOCK, "");
    fs::permissions(dir_ / LOCK, fs::perms::none);
    for (const char* name : {".", "vorandel.masterkey", "notes.txt", "shared.txt", LOCK.c_str()}) {
        ASSERT_EQ(::chown((dir_ / name).c_str(), OTHER_USER, OTHER_GROUP), 0);
    }
    const std::string lock = (dir_ / LOCK).string();
    RunOptions held;
    held.wrapper = heldUnderGdb("fchmodat",
                                "rm '" + lock + "' && ln -s shared.txt '" + lock +
                                    "' && chown -h 65534:65534 '" + lock + "'",
                                aside_ / "gdb.log");
    held.wrapper.insert(held.wrapper.end(), AS_OTHER_USER.begin(), AS_OTHER_USER.end());
    const RunResult result = run({"-crypt", "notes.txt", "-init"}, held);
    ASSERT_TRUE(heldThere(aside_ / "gdb.log"));
    EXPECT_EQ(permissionBits(dir_ / "shared.txt"), 0644u)
        << "the mode of the file the link leads to was changed";
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
}

// A lock file that its maker has just made cannot be opened by an ordinary user while a umask
// leaves it without its owner's permissions, before the maker gives them to it; should the
// maker be done and remove it before the run gives them back, the lock is gone, not refused:
// the run makes its own and goes ahead. The run is held as it changes the mode.
TEST_F(LockFileRaces, AnUnreadableLockFileRemovedAsItIsMendedIsALockGone) {
    if (::geteuid() != 0 || !hasCommand("setpriv")) {
        GTEST_SKIP() << "acting as an ordinary user needs root and setpriv";
    }
    if (!otherUserCanReach(dir_.path()) || !otherUserCanReach(VORANDEL_EXECUTABLE)) {
        GTEST_SKIP() << "the ordinary user cannot reach the test's folder or the built program";
    }
    writeFile(dir_ / LOCK, "");
    fs::permissions(dir_ / LOCK, fs::perms::none);
    for (const char* name : {".", "vorandel.masterkey", "notes.txt", LOCK.c_str()}) {
        ASSERT_EQ(::chown((dir_ / name).c_str(), OTHER_USER, OTHER_GROUP), 0);
    }
    RunOptions held;
    held.wrapper =
        heldUnderGdb("fchmodat", "rm '" + (dir_ / LOCK).string() + "'", aside_ / "gdb.log");
    held.wrapper.insert(held.wrapper.end(), AS_OTHER_USER.begin(), AS_OTHER_USER.end());
    const RunResult result = run({"-crypt", "notes.txt", "-init"}, held);
    ASSERT_TRUE(heldThere(aside_ / "gdb.log"));
    EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));
    EXPECT_FALSE(fs::exists(dir_ / LOCK));
}

// In a folder that anyone may write to, such as /tmp (sticky: each removes only their own),
// another user can make a named pipe under the name of this user's lock file, key file or a
// temporary file, which an open that waits for a writer would never get past. An ordinary
// user's run meets each and ends at once: it fails where the name is its lock's or its key's,
// and passes a temporary file's over.
TEST_F(LockFiles, NamedPipesThatAnotherUserPutsInAStickyFolderHoldNoRunUp) {
    if (::geteuid() != 0 || !hasCommand("setpriv")) {
        GTEST_SKIP() << "acting as an ordinary user needs root and setpriv";
    }
    if (!otherUserCanReach(dir_.path()) || !otherUserCanReach(VORANDEL_EXECUTABLE)) {
        GTEST_SKIP() << "the ordinary user cannot reach the test's folder or the built program";
    }
    const struct {
        const char* pipe;
        std::vector<std::string> arguments;
        int exitStatus;
        std::string output;
    } rows[] = {
        {"vorandel.masterkey.lock", {"-crypt", "notes.txt", "-init"}, 1, KEY_NOT_CREATED},
        {"vorandel.masterkey", {"-crypt", "notes.txt"}, 1, MALFORMED_KEY},
        {"vorandel.masterkey", {"-crypt", "notes.txt", "-init"}, 1, KEY_NOT_CREATED},
        {"vorandel-0123456789abcdef.tmp", {"-crypt", "notes.txt"}, 0, ""},
    };
    RunOptions asUser;
    asUser.wrapper = {"timeout", "10"};
    asUser.wrapper.insert(asUser.wrapper.end(), AS_OTHER_USER.begin(), AS_OTHER_USER.end());
    fs::permissions(dir_.path(), fs::perms(01777));
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.pipe) + " " + row.arguments.back());
        for (const std::string& name : dir_.entries()) {
            fs::remove(dir_ / name);
        }
        writeKeyFile(dir_ / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
        writeFile(dir_ / "notes.txt", NOTES);
        for (const char* name : {"vorandel.masterkey", "notes.txt"}) {
            ASSERT_EQ(::chown((dir_ / name).c_str(), OTHER_USER, OTHER_GROUP), 0);
        }
        fs::remove(dir_ / row.pipe);
        ASSERT_EQ(::mkfifo((dir_ / row.pipe).c_str(), 0666), 0);
        const RunResult result = run(row.arguments, asUser);
        EXPECT_EQ(result.exitStatus, row.exitStatus) << "124: held up by the pipe\n"
                                                     << result.output << result.errors;
        EXPECT_EQ(result.output, row.output);
        EXPECT_TRUE(fs::is_fifo(dir_ / row.pipe));
    }
}

}  // namespace
}  // namespace vorandel::test
