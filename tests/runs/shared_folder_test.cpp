// End-to-end: a folder that another user shares. Nothing that user controls holds a run up,
// chooses its key, or makes it lose a key: their lock on the folder, a link or a key file they
// planted, a folder they may write, a name they put where the program's lock file goes.
// These tests run as root, which can act as the other user; without root they skip.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "support/files.h"
#include "support/keys.h"
#include "support/locks.h"
#include "support/other_user.h"
#include "support/program_runs.h"
#include "support/run_program.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SharedFolder : public ProgramRuns {
  protected:
    void SetUp() override {
        if (::geteuid() != 0 || !hasCommand("setpriv")) {
            GTEST_SKIP() << "acting as another user needs root and setpriv";
        }
        ProgramRuns::SetUp();
    }

    // Why the other user cannot act in the test's folder, or run the built program there:
    // a folder above them that lets no one else through (a checkout or TMPDIR in a 0700
    // folder). Empty when it can.
    std::string whyTheOtherUserCannotReach(bool runsTheProgram) const {
        if (!otherUserCanReach(dir_.path())) {
            return "the other user cannot reach " + dir_.path().string();
        }
        if (runsTheProgram && !otherUserCanReach(VORANDEL_EXECUTABLE)) {
            return "the other user cannot reach the built program " VORANDEL_EXECUTABLE;
        }
        return {};
    }
};

// A flock on the folder itself, which anyone who may read the folder can take, held by the
// other user, and a lock file of the other user's under the lock file's name: neither holds a run
// up.
TEST_F(SharedFolder, NothingTheOtherUserHoldsMakesARunWait) {
    if (const std::string reason = whyTheOtherUserCannotReach(false); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    for (unsigned folderMode : {0755u, 01777u}) {
        SCOPED_TRACE(folderMode);
        fs::permissions(dir_.path(), fs::perms(folderMode));
        const LockHeldByOtherUser folderLock(dir_.path());
        ASSERT_TRUE(folderLock.held()) << "the other user could not take the folder's lock";
        RunOptions options;
        options.wrapper = {"timeout", "15"};
        const auto start = std::chrono::steady_clock::now();
        const RunResult result = run({"-crypt", "notes.txt", "-init"}, options);
        EXPECT_EQ(result.exitStatus, 0) << "124: held up until the timeout";
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        fs::remove(dir_ / "notes.txt.vorandel");
    }
    // In a folder everyone may write (and sticky), what the other user put under the lock
    // file's name first: a file of theirs, or a link to a name where the run would make a
    // file for them.
    const fs::path planted = dir_ / "vorandel.masterkey.lock";
    const fs::path wouldBeMade = dir_ / "made-through-the-link";
    const std::function<void()> plants[] = {
        [&] {
            writeFile(planted, "");
            ASSERT_EQ(::chown(planted.c_str(), OTHER_USER, OTHER_GROUP), 0);
        },
        // Owner-only, as the program's own lock file is: still not this user's.
        [&] {
            writeFile(planted, "");
            fs::permissions(planted, fs::perms(0600));
            ASSERT_EQ(::chown(planted.c_str(), OTHER_USER, OTHER_GROUP), 0);
        },
        [&] {
            fs::create_symlink(wouldBeMade, planted);
            ASSERT_EQ(::lchown(planted.c_str(), OTHER_USER, OTHER_GROUP), 0);
        },
    };
    for (const auto& plant : plants) {
        plant();
        const std::vector<std::string> before = dir_.entries();
        const Bytes key = readFile(dir_ / "vorandel.masterkey");
        RunOptions options;
        options.wrapper = {"timeout", "15"};
        const RunResult result = run({"-crypt", "notes.txt", "-init"}, options);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, KEY_NOT_CREATED);
        EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), key);
        EXPECT_EQ(dir_.entries(), before);
        EXPECT_FALSE(fs::exists(wouldBeMade)) << "a file was made through the other user's link";
        fs::remove(planted);
    }
}

// Every way another user could have chosen the key: each is refused before any data file is
// opened, and the user's own link to their own key, in folders only they may write, works.
TEST_F(SharedFolder, AKeyTheOtherUserCouldHaveChosenIsRefused) {
    const fs::path keys = dir_ / "keys";
    const fs::path key = dir_ / "vorandel.masterkey";
    const fs::path parsable = keys / "key";
    auto makeKeys = [&](unsigned mode, unsigned owner, unsigned group) {
        fs::create_directory(keys);
        writeKeyFile(parsable, keyFileFor(KEY_DIGITS));
        fs::permissions(keys, fs::perms(mode));
        ASSERT_EQ(::chown(keys.c_str(), owner, group), 0);
    };
    auto linkKey = [&](unsigned linkOwner) {
        fs::remove(key);
        fs::create_symlink(parsable, key);
        ASSERT_EQ(::lchown(key.c_str(), linkOwner, linkOwner), 0);
    };
    const struct {
        const char* name;
        std::function<void()> make;
        bool refused;
    } cases[] = {
        {"the user's own link to a key in a folder only they may write",
         [&] {
             makeKeys(0755, 0, 0);
             linkKey(0);
         },
         false},
        {"a link the other user made",
         [&] {
             makeKeys(0755, 0, 0);
             linkKey(OTHER_USER);
         },
         true},
        {"a link to a key in a folder everyone may write",
         [&] {
             makeKeys(0777, 0, 0);
             linkKey(0);
         },
         true},
        {"a link to a key in a folder of the other user's",
         [&] {
             makeKeys(0755, OTHER_USER, OTHER_GROUP);
             linkKey(0);
         },
         true},
        {"a link to a key in a folder that a shared group may write",
         [&] {
             makeKeys(0775, 0, OTHER_GROUP);
             linkKey(0);
         },
         true},
        {"the key in a folder everyone may write",
         [&] { fs::permissions(dir_.path(), fs::perms(0777)); }, true},
        {"the user's key in a sticky folder everyone may write",
         [&] { fs::permissions(dir_.path(), fs::perms(01777)); }, false},
        {"the key in a folder that a shared group may write",
         [&] {
             fs::permissions(dir_.path(), fs::perms(0775));
             ASSERT_EQ(::chown(dir_.path().c_str(), 0, OTHER_GROUP), 0);
         },
         true},
        {"the key in a folder of the other user's",
         [&] { ASSERT_EQ(::chown(dir_.path().c_str(), OTHER_USER, OTHER_GROUP), 0); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const RunResult result = run({"-crypt", "notes.txt"});
        EXPECT_EQ(result.exitStatus, c.refused ? 1 : 0);
        EXPECT_EQ(result.output, c.refused ? NOT_PROTECTED : "");
        EXPECT_EQ(fs::exists(dir_ / "notes.txt.vorandel"), !c.refused);
        // Set the folder back as it was.
        ASSERT_EQ(::chown(dir_.path().c_str(), 0, 0), 0);
        fs::permissions(dir_.path(), fs::perms(0755));
        fs::remove(dir_ / "notes.txt.vorandel");
        fs::remove_all(keys);
        if (fs::is_symlink(key)) {
            fs::remove(key);
        }
        writeKeyFile(key, keyFileFor(KEY_DIGITS));
    }
}

// A sticky folder keeps others from replacing only the user's own files: run as the other
// user, root's key in a sticky folder that everyone may write is not that user's, and refused.
TEST_F(SharedFolder, OnlyTheUsersOwnKeyIsSafeInASharedStickyFolder) {
    if (const std::string reason = whyTheOtherUserCannotReach(true); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    fs::permissions(dir_.path(), fs::perms(01777));
    fs::permissions(dir_ / "vorandel.masterkey", fs::perms(0644));
    fs::permissions(dir_ / "notes.txt", fs::perms(0644));
    RunOptions options;
    options.wrapper = AS_OTHER_USER;
    const RunResult result = run({"-crypt", "notes.txt"}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, NOT_PROTECTED);
    EXPECT_FALSE(fs::exists(dir_ / "notes.txt.vorandel"));
}

// A new key in a folder that others may write would be refused as soon as it is loaded: none
// is made, and the old key stays without a backup.
TEST_F(SharedFolder, NoNewKeyGoesWhereOthersCouldReplaceIt) {
    fs::permissions(dir_.path(), fs::perms(0777));
    const RunResult result = run({"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    expectEntries({"notes.txt", "vorandel.masterkey"});
}

}  // namespace
}  // namespace vorandel::test
