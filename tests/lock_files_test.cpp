// End-to-end: the lock file by which runs that keep backups in one folder take turns, on a disk
// of this machine's own: which leftover a run takes, judged by what can be shown of its maker,
// and a lock file that cannot be written or read.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "support/program_runs.h"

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

// A lock file whose lines cannot be written is removed again, and the run ends with the
// system's reason: without its lines, any run would take it for an early version's leftover.
// Nor is one whose lines cannot be read taken for such a leftover. One that cannot be read back
// before the new key takes the key's name is no lock this run can show it holds: the key stays
// as it was, and the lock file, which the run could not tell from another run's, stays for the
// next run, which takes it at once.
TEST_F(LockFiles, ALockFileThatCannotBeWrittenOrReadBackHoldsNothing) {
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
}

}  // namespace
}  // namespace vorandel::test
