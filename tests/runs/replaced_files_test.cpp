// End-to-end: a decryption over a file that holds other bytes than its output, which may be
// work done since the file was encrypted. That file is kept as its next numbered backup, with
// the owner and permissions it had, and standard error says so; an identical file is simply
// replaced, and encryption and key files keep their own rules.
#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "output/backups.h"
#include "support/files.h"
#include "support/keys.h"
#include "support/other_user.h"
#include "support/program_runs.h"
#include "support/run_program.h"
#include "support/syscall_faults.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

TEST_F(ReplacedFiles, AFileOfOtherBytesIsKeptAsItsNextBackupAndAnIdenticalOneIsReplaced) {
    // More than the bytes compared at a time, so that the comparison goes on past them.
    const Bytes large = randomBytes(200 * 1024 + 7, 11);
    Bytes largeEditedAtTheEnd = large;
    largeEditedAtTheEnd.back() ^= 1;
    const struct {
        const char* what;
        std::string target;
        std::optional<Bytes> replaced;  // what stands under the target name before the run
        Bytes plaintext;
        std::vector<std::string> plantedBackups;
        std::string backup;  // where the replaced file is kept; empty: nowhere
    } cases[] = {
        {"nothing there", "notes.txt", std::nullopt, NOTES, {}, ""},
        {"the same bytes", "notes.txt", NOTES, NOTES, {}, ""},
        {"both empty", "notes.txt", "", "", {}, ""},
        {"the same large file", "notes.txt", large, large, {}, ""},
        {"one byte other at the end", "notes.txt", largeEditedAtTheEnd, large, {}, "notes.txt.~1~"},
        {"a line added", "notes.txt", NOTES + "edited\n", NOTES, {}, "notes.txt.~1~"},
        {"as long, other bytes", "notes.txt", Bytes(NOTES.size(), 'x'), NOTES, {}, "notes.txt.~1~"},
        {"an empty file", "notes.txt", "", NOTES, {}, "notes.txt.~1~"},
        {"replaced by nothing", "notes.txt", NOTES, "", {}, "notes.txt.~1~"},
        {"numbered after those there",
         "notes.txt",
         "edited",
         NOTES,
         {"notes.txt.~1~", "notes.txt.~4~", "notes.txt.vorandel.~9~"},
         "notes.txt.~5~"},
        {"in another folder", "data/notes.txt", "edited", NOTES, {}, "data/notes.txt.~1~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDirectory folder;
        writeKeyFile(folder / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
        fs::create_directory(folder / "data");
        const std::string input = c.target + ".vorandel";
        writeFile(folder / input, encrypted(c.plaintext));
        std::map<std::string, Bytes> expected = {{"vorandel.masterkey", keyFileFor(KEY_DIGITS)},
                                                 {input, encrypted(c.plaintext)},
                                                 {c.target, c.plaintext}};
        if (c.replaced) {
            writeFile(folder / c.target, *c.replaced);
        }
        for (const std::string& name : c.plantedBackups) {
            writeFile(folder / name, "planted " + name);
            expected[name] = "planted " + name;
        }
        if (!c.backup.empty()) {
            expected[c.backup] = *c.replaced;
        }

        const RunResult result = runVorandel(folder.path(), {"-decrypt", input});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, c.backup.empty() ? "" : notices::keptReplaced(c.target, c.backup));
        std::map<std::string, Bytes> found = contentsOf(folder.path());
        for (const auto& [name, bytes] : contentsOf(folder / "data")) {
            found["data/" + name] = bytes;
        }
        found.erase("data");
        EXPECT_TRUE(found == expected) << "entries: " << found.size();
        for (const auto& [name, bytes] : expected) {
            EXPECT_TRUE(found[name] == bytes) << name;
        }
    }
}

// Runs that keep backups of one file take turns through one lock, however its name is spelled
// where letter case is ignored, and the lock's name fits wherever the file's name does.
TEST(BackupLocks, OneNameInAnyLetterCaseTakesOneLockOfOneLength) {
    const std::string lock = platform::backupLockName("Notes.TXT");
    EXPECT_TRUE(std::regex_match(lock, std::regex("vorandel-[0-9a-f]{16}\\.lock"))) << lock;
    EXPECT_EQ(platform::backupLockName("notes.txt"), lock);
    for (const std::string& other : std::vector<std::string>{
             "notes.txt.~1~", "notes.tx", "Notes.TXT ", "n", std::string(250, 'n')}) {
        SCOPED_TRACE(other);
        EXPECT_NE(platform::backupLockName(other), lock);
        EXPECT_EQ(platform::backupLockName(other).size(), lock.size());
    }
}

// An encryption's output replaces an older ciphertext, whose plaintext is its input; a key
// that a decryption replaces is kept as ever, the same key too, and without a word.
TEST_F(ReplacedFiles, EncryptionAndKeyFilesKeepTheirOwnRules) {
    writeFile(dir_ / "notes.txt.vorandel", "an older ciphertext");
    RunResult result = run({"-crypt", "notes.txt"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), encrypted(NOTES));

    writeFile(dir_ / "vorandel.masterkey.vorandel", encrypted(keyFileFor(KEY_DIGITS)));
    result = run({"-decrypt", "vorandel.masterkey.vorandel"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));
    expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey",
                   "vorandel.masterkey.vorandel", "vorandel.masterkey.~1~"});
}

// Runs that decrypt onto one name at the same time take turns: every file that one of them
// replaces is kept once, and no output is replaced unseen by another's.
TEST_F(ReplacedFiles, ParallelDecryptionsOntoOneNameKeepEveryFileOnce) {
    constexpr int RUNS = 24;
    for (const bool firstEdits : {false, true}) {
        SCOPED_TRACE(firstEdits ? "over a file" : "where no file was");
        ScratchDirectory folder;
        writeKeyFile(folder / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
        std::multiset<Bytes> expected;
        if (firstEdits) {
            writeFile(folder / "notes.txt", "the first edits");
            expected.insert("the first edits");
        }
        // notes.txt.<i>, cut before its second dot, decrypts to notes.txt.
        for (int i = 0; i < RUNS; ++i) {
            writeFile(folder / ("notes.txt." + std::to_string(i)),
                      encrypted(NOTES + std::to_string(i)));
            expected.insert(NOTES + std::to_string(i));
        }
        std::vector<std::unique_ptr<RunningVorandel>> runs;
        for (int i = 0; i < RUNS; ++i) {
            runs.push_back(std::make_unique<RunningVorandel>(
                folder.path(),
                std::vector<std::string>{"-decrypt", "notes.txt." + std::to_string(i)}));
        }
        for (auto& running : runs) {
            EXPECT_EQ(running->wait().exitStatus, 0);
        }
        std::multiset<Bytes> found = {readFile(folder / "notes.txt")};
        for (const std::string& name : folder.entries()) {
            if (name.rfind("notes.txt.~", 0) == 0) {
                found.insert(readFile(folder / name));
            }
        }
        EXPECT_TRUE(found == expected) << found.size() << " files for " << expected.size();
    }
}

#if !defined(_WIN32)

// The permissions of a file, its owner and its group, and which file it is.
struct FileOwnership {
    unsigned mode;
    uid_t owner;
    gid_t group;
    ino_t inode;
};

FileOwnership ownershipOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return {static_cast<unsigned>(status.st_mode & 07777), status.st_uid, status.st_gid,
            status.st_ino};
}

// The lock that decryptions onto one name take is a file of the program's own form, never the
// name with ".lock" after it: a file of the user's under that name, private as a lock file is
// or not, neither stops the run nor is taken for a leftover lock and removed.
TEST_F(ReplacedFiles, AFileNamedAfterTheTargetWithLockAfterItIsTheUsers) {
    for (const unsigned mode : {0600u, 0644u}) {
        SCOPED_TRACE(mode);
        writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
        writeFile(dir_ / "notes.txt", "edited");
        writeFile(dir_ / "notes.txt.lock", "the user's own file");
        fs::permissions(dir_ / "notes.txt.lock", fs::perms(mode));
        const RunResult result = run({"-decrypt", "notes.txt.vorandel"});
        EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
        EXPECT_EQ(readFile(dir_ / "notes.txt"), NOTES);
        EXPECT_EQ(readFile(dir_ / "notes.txt.~1~"), "edited");
        EXPECT_TRUE(fs::exists(dir_ / "notes.txt.lock") &&
                    readFile(dir_ / "notes.txt.lock") == "the user's own file")
            << "the user's file was taken for a lock file";
        fs::remove(dir_ / "notes.txt.~1~");
    }
}

// The backup is the replaced file under a second name where the disk has hard links, and
// otherwise a copy with its permissions, whatever the umask, and for root its owner and group.
TEST_F(ReplacedFiles, TheBackupKeepsTheOwnerAndPermissionsOfTheFile) {
    const bool root = ::geteuid() == 0;
    const struct {
        const char* what;
        unsigned mode;
        bool anotherUsers;
        bool linked;
    } cases[] = {
        {"linked", 0640, false, true},
        {"copied", 0604, false, false},
        {"another user's, linked", 0640, true, true},
        {"another user's, copied", 0644, true, false},
    };
    writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.anotherUsers && !root) {
            std::cout << "skipped " << c.what << ": giving a file to another user needs root\n";
            continue;
        }
        fs::remove(dir_ / "notes.txt.~1~");
        writeFile(dir_ / "notes.txt", "edited since");
        fs::permissions(dir_ / "notes.txt", fs::perms(c.mode));
        if (c.anotherUsers) {
            ASSERT_EQ(::chown((dir_ / "notes.txt").c_str(), OTHER_USER, OTHER_GROUP), 0);
        }
        const FileOwnership before = ownershipOf(dir_ / "notes.txt");
        RunOptions options;
        options.umask = 077;
        if (!c.linked) {
            options.wrapper = failingSyscalls("link,linkat", "EPERM");
        }
        const RunResult result = run({"-decrypt", "notes.txt.vorandel"}, options);
        EXPECT_EQ(result.exitStatus, 0) << result.errors;
        EXPECT_EQ(readFile(dir_ / "notes.txt.~1~"), "edited since");
        const FileOwnership backup = ownershipOf(dir_ / "notes.txt.~1~");
        EXPECT_EQ(backup.mode, c.mode);
        EXPECT_EQ(backup.owner, before.owner);
        EXPECT_EQ(backup.group, before.group);
        EXPECT_EQ(backup.inode == before.inode, c.linked);
        EXPECT_EQ(readFile(dir_ / "notes.txt"), NOTES);
    }
}

// Where no second name can be made, the replaced file is copied, and the copy is private from
// the moment it is made until it has the mode of the file it keeps: another user who opened it
// before would read the whole file through that handle. The copy's chmod is held back, and the
// copy looked at meanwhile.
TEST_F(ReplacedFiles, ACopyIsPrivateUntilItHasTheModeOfTheFileItKeeps) {
    if (!hasCommand("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
    writeFile(dir_ / "notes.txt", "private edits");
    fs::permissions(dir_ / "notes.txt", fs::perms(0600));
    RunOptions copiedSlowly;
    copiedSlowly.wrapper = {"env",    "ASAN_OPTIONS=detect_leaks=0",
                            "strace", "-f",
                            "-e",     "quiet=all",
                            "-o",     "/dev/null",
                            "-e",     "trace=link,linkat,fchmod",
                            "-e",     "inject=link,linkat:error=EPERM",
                            "-e",     "inject=fchmod:delay_enter=1000000"};
    RunningVorandel running(dir_.path(), {"-decrypt", "notes.txt.vorandel"}, copiedSlowly);
    const fs::path copy = dir_ / "notes.txt.~1~";
    std::optional<unsigned> firstMode;
    for (int i = 0; i < 2000 && !firstMode; ++i) {
        struct stat status {};
        if (::stat(copy.c_str(), &status) == 0) {
            firstMode = status.st_mode & 07777;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    const RunResult result = running.wait();
    EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
    ASSERT_TRUE(firstMode) << "no copy was made";
    EXPECT_EQ(*firstMode & 077, 0u) << "the copy was open to others before it had its mode";
    EXPECT_EQ(readFile(copy), "private edits");
    EXPECT_EQ(permissionBits(copy), 0600u);
}

// A user who may replace another user's file, in a folder of their own, cannot give a copy
// of it to that user: the copy is theirs, and private.
TEST_F(ReplacedFiles, ACopyThatCannotKeepItsOwnerIsPrivate) {
    if (::geteuid() != 0 || !hasCommand("setpriv")) {
        GTEST_SKIP() << "acting as another user needs root and setpriv";
    }
    if (!otherUserCanReach(dir_.path()) || !otherUserCanReach(VORANDEL_EXECUTABLE)) {
        GTEST_SKIP() << "the other user cannot reach the test's folder or the program";
    }
    const fs::path home = dir_ / "home";
    fs::create_directories(home / "data");
    writeKeyFile(home / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
    writeFile(home / "data/notes.txt.vorandel", encrypted(NOTES));
    writeFile(home / "data/notes.txt", "root's edits");
    fs::permissions(home / "data/notes.txt", fs::perms(0644));
    for (const fs::path& path :
         {home, home / "vorandel.masterkey", home / "data", home / "data/notes.txt.vorandel"}) {
        ASSERT_EQ(::chown(path.c_str(), OTHER_USER, OTHER_GROUP), 0);
    }
    RunOptions options;
    options.wrapper = AS_OTHER_USER;
    const RunResult result = runVorandel(home, {"-decrypt", "data/notes.txt.vorandel"}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
    EXPECT_EQ(readFile(home / "data/notes.txt.~1~"), "root's edits");
    const FileOwnership backup = ownershipOf(home / "data/notes.txt.~1~");
    EXPECT_EQ(backup.owner, OTHER_USER);
    EXPECT_EQ(backup.mode, 0600u);
}

// What the rename replaces under the target name is a link, and the file it leads to stays as
// it was, with every byte of it: no backup is needed, and none is made, even of a link that
// leads nowhere.
TEST_F(ReplacedFiles, ALinkIsReplacedAndTheFileItLeadsToStaysAsItWas) {
    fs::create_directory(dir_ / "elsewhere");
    writeFile(dir_ / "elsewhere/notes.txt", "edited through the link");
    writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
    for (const char* leadsTo : {"elsewhere/notes.txt", "nowhere.txt"}) {
        SCOPED_TRACE(leadsTo);
        fs::remove(dir_ / "notes.txt");
        fs::create_symlink(leadsTo, dir_ / "notes.txt");
        const RunResult result = run({"-decrypt", "notes.txt.vorandel"});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.errors, "");
        EXPECT_FALSE(fs::is_symlink(dir_ / "notes.txt"));
        EXPECT_EQ(readFile(dir_ / "notes.txt"), NOTES);
        EXPECT_EQ(readFile(dir_ / "elsewhere/notes.txt"), "edited through the link");
        expectEntries({"elsewhere", "notes.txt", "notes.txt.vorandel", "vorandel.masterkey"});
    }
}

// Where the file cannot be kept, it is not replaced: the run fails with the open-failure
// message and the system's reason, and the folder is as it was. A backup name that another
// run takes meanwhile only moves the number on.
TEST_F(ReplacedFiles, AFileThatCannotBeKeptIsNotReplaced) {
    writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
    writeFile(dir_ / "notes.txt", "edited since");
    const std::map<std::string, Bytes> before = contentsOf(dir_.path());
    // No hard links, and the file cannot be read to be copied.
    RunOptions options;
    options.wrapper = injectingSyscalls("link,linkat,read", "link,linkat:error=EPERM");
    options.wrapper.insert(options.wrapper.end(),
                           {"-e", "inject=read:error=EIO", "-P", "notes.txt"});
    RunResult result = run({"-decrypt", "notes.txt.vorandel"}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, openFailed("notes.txt.vorandel"));
    EXPECT_EQ(result.errors, "vorandel: notes.txt: " + systemReason(EIO) + "\n");
    EXPECT_TRUE(contentsOf(dir_.path()) == before);

    result = runFailing("link,linkat", "EEXIST", {"-decrypt", "notes.txt.vorandel"}, "1");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors, notices::keptReplaced("notes.txt", "notes.txt.~1~"));
    EXPECT_EQ(readFile(dir_ / "notes.txt.~1~"), "edited since");
}

#endif  // !defined(_WIN32)

}  // namespace
}  // namespace vorandel::test
