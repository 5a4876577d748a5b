// End-to-end: the outputs. Where they go and under which names, with which permissions and
// times, and what a ciphertext that the program did not write gives.
#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <functional>

#include "support/files.h"
#include "support/keys.h"
#include "support/other_user.h"
#include "support/platform_side.h"
#include "support/program_runs.h"
#include "support/run_program.h"
#include "support/syscall_faults.h"
#if !defined(_WIN32)
#include "support/syscall_log.h"
#endif

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

// ---- Names and places ------------------------------------------------------------------------

TEST_F(Outputs, DecryptionGivesBackTheNameThatWasEncrypted) {
    fs::create_directories(dir_ / "data.old");
    fs::create_directories(dir_ / "work");
    const std::pair<std::string, std::string> cases[] = {
        {"notes.txt.vorandel", "notes.txt"},
        {"backup.tar.gz.vorandel", "backup.tar.gz"},
        {"README.vorandel", "README"},
        {"data.old/notes.txt.vorandel", "data.old/notes.txt"},
        {"./plain.txt.vorandel", "./plain.txt"},
        {".hidden.vorandel", ".hidden"},
        // Names that encryption did not give keep the older rule.
        {"data.old/a.b.c", "data.old/a.b"},
        {"data.old/old.enc", "izlaz.txt"},
    };
    for (const auto& [input, output] : cases) {
        SCOPED_TRACE(input);
        const Bytes plaintext = "contents of " + input;
        writeFile(dir_ / input, encrypted(plaintext));
        const RunResult result = run({"-decrypt", input});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(readFile(dir_ / output), plaintext);
        fs::remove(dir_ / output);
    }
    // From a folder below, the parent's file comes back beside it.
    fs::copy_file(dir_ / "vorandel.masterkey", dir_ / "work" / "vorandel.masterkey");
    writeFile(dir_ / "up.txt.vorandel", encrypted(NOTES));
    EXPECT_EQ(runVorandel(dir_ / "work", {"-decrypt", "../up.txt.vorandel"}).exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "up.txt"), NOTES);
}

// Every file of a tree, encrypted where it lies and decrypted again after the plaintexts are
// gone, comes back complete: no output lands on another file's name.
TEST_F(Outputs, AWholeTreeComesBackUnderItsOwnNames) {
    const std::vector<std::string> files = {
        "README",       "Makefile",         "copyright",       "notes.txt",
        "notes",        "backup.tar.gz",    "backup.tar",      ".profile",
        "docs/README",  "docs/guide.md",    "docs.old/README", "docs.old/a.b.c",
        "docs.old/a.b", "home/.ssh/id.pub", "home/.ssh/id",    "home/.ssh/config",
    };
    fs::create_directories(dir_ / "docs");
    fs::create_directories(dir_ / "docs.old");
    fs::create_directories(dir_ / "home/.ssh");
    std::uint32_t seed = 0;
    for (const std::string& file : files) {
        writeFile(dir_ / file, randomBytes(seed * 37 % 100, seed));
        ++seed;
        ASSERT_EQ(run({"-crypt", file}).exitStatus, 0) << file;
    }
    for (const std::string& file : files) {
        fs::remove(dir_ / file);
    }
    for (const std::string& file : files) {
        ASSERT_EQ(run({"-decrypt", file + ".vorandel"}).exitStatus, 0) << file;
    }
    seed = 0;
    for (const std::string& file : files) {
        EXPECT_EQ(readFile(dir_ / file), randomBytes(seed * 37 % 100, seed)) << file;
        ++seed;
    }
    EXPECT_FALSE(fs::exists(dir_ / "izlaz.txt"));
}

TEST_F(Outputs, AnOutputNameThatNamesTheInputIsRefused) {
    writeFile(dir_ / "izlaz.txt", encrypted(NOTES));
    const RunResult result = run({"-decrypt", "izlaz.txt"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, OUTPUT_IS_INPUT);
    EXPECT_EQ(readFile(dir_ / "izlaz.txt"), encrypted(NOTES));

    expectEntries({"izlaz.txt", "notes.txt", "vorandel.masterkey"});
}

// Outputs keep their input's modification time, both ways, as file-to-file compressors do, so
// that backups and sync tools do not take every decrypted file for a new one.
TEST_F(Outputs, OutputsKeepTheirInputsModificationTime) {
    const auto then = fs::last_write_time(dir_ / "notes.txt") - std::chrono::hours(24 * 400);
    fs::last_write_time(dir_ / "notes.txt", then);
    ASSERT_EQ(run({"-crypt", "notes.txt"}).exitStatus, 0);
    EXPECT_EQ(fs::last_write_time(dir_ / "notes.txt.vorandel"), then);
    fs::remove(dir_ / "notes.txt");
    ASSERT_EQ(run({"-decrypt", "notes.txt.vorandel"}).exitStatus, 0);
    EXPECT_EQ(fs::last_write_time(dir_ / "notes.txt"), then);
    // Through the workers too.
    writeFile(dir_ / "large.bin", randomBytes(9 * 1024 * 1024 + 5, 4));
    fs::last_write_time(dir_ / "large.bin", then);
    ASSERT_EQ(run({"-crypt", "large.bin"}).exitStatus, 0);
    EXPECT_EQ(fs::last_write_time(dir_ / "large.bin.vorandel"), then);
}

// A file large enough for the program to share its leading chunks out among worker threads
// (on a machine with more than one processor) gives the same bytes as one pass would.
TEST_F(Outputs, ALargeFileSharedOutAmongWorkersIsTheSameFile) {
    const Bytes large = randomBytes(9 * 1024 * 1024 + 5, 41);
    const Bytes ciphertext = encrypted(large);
    writeFile(dir_ / "large.bin", large);
    RunResult result = run({"-crypt", "large.bin"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(readFile(dir_ / "large.bin.vorandel") == ciphertext);
    fs::remove(dir_ / "large.bin");
    result = run({"-decrypt", "large.bin.vorandel"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(readFile(dir_ / "large.bin") == large);
}

#if !defined(_WIN32)

// ---- Permissions, links and long paths -------------------------------------------------------

// An output is never readable by more people than its input: it takes the input's permission
// bits, less the umask, both ways.
TEST_F(Outputs, OutputsKeepTheInputsPermissionsLessTheUmask) {
    const struct {
        unsigned inputMode;
        unsigned umask;
    } cases[] = {{0600, 022}, {0640, 022}, {0644, 022}, {0644, 077}, {0400, 022}, {0755, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.inputMode) + " " + std::to_string(c.umask));
        fs::permissions(dir_ / "notes.txt", fs::perms(c.inputMode));
        RunOptions options;
        options.umask = static_cast<int>(c.umask);
        ASSERT_EQ(run({"-crypt", "notes.txt"}, options).exitStatus, 0);
        const unsigned encryptedMode = c.inputMode & ~c.umask;
        EXPECT_EQ(permissionBits(dir_ / "notes.txt.vorandel"), encryptedMode);
        fs::permissions(dir_ / "notes.txt", fs::perms::owner_all);
        fs::remove(dir_ / "notes.txt");
        ASSERT_EQ(run({"-decrypt", "notes.txt.vorandel"}, options).exitStatus, 0);
        EXPECT_EQ(permissionBits(dir_ / "notes.txt"), encryptedMode & ~c.umask);
        EXPECT_EQ(readFile(dir_ / "notes.txt"), NOTES);
        fs::remove(dir_ / "notes.txt.vorandel");
    }
}

// A replacement is never readable by more people than the file it replaces, nor than its
// input less the umask, both ways; a key file's name makes an owner-only output.
TEST_F(Outputs, AReplacementGetsNoPermissionTheReplacedFileLacked) {
    const struct {
        unsigned inputMode;
        unsigned replacedMode;
        unsigned umask;
        unsigned expected;
    } cases[] = {{0644, 0600, 022, 0600}, {0644, 0640, 022, 0640}, {0640, 0604, 022, 0600},
                 {0600, 0644, 022, 0600}, {0664, 0666, 002, 0664}, {0644, 0400, 022, 0400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.inputMode) + " over " + std::to_string(c.replacedMode));
        RunOptions options;
        options.umask = static_cast<int>(c.umask);
        writeFile(dir_ / "ciphertext.vorandel", encrypted(NOTES));
        fs::permissions(dir_ / "ciphertext.vorandel", fs::perms(c.inputMode));
        writeFile(dir_ / "ciphertext", "older plaintext");
        fs::permissions(dir_ / "ciphertext", fs::perms(c.replacedMode));
        ASSERT_EQ(run({"-decrypt", "ciphertext.vorandel"}, options).exitStatus, 0);
        EXPECT_EQ(permissionBits(dir_ / "ciphertext"), c.expected);

        fs::permissions(dir_ / "notes.txt", fs::perms(c.inputMode));
        writeFile(dir_ / "notes.txt.vorandel", "older ciphertext");
        fs::permissions(dir_ / "notes.txt.vorandel", fs::perms(c.replacedMode));
        ASSERT_EQ(run({"-crypt", "notes.txt"}, options).exitStatus, 0);
        EXPECT_EQ(permissionBits(dir_ / "notes.txt.vorandel"), c.expected);
        for (const char* name : {"ciphertext", "ciphertext.vorandel", "notes.txt.vorandel"}) {
            fs::permissions(dir_ / name, fs::perms(0600));
            fs::remove(dir_ / name);
        }
        fs::permissions(dir_ / "notes.txt", fs::perms(0600));
    }
    writeFile(dir_ / "vorandel.masterkey.vorandel", encrypted(keyFileFor(OTHER_KEY_DIGITS)));
    fs::permissions(dir_ / "vorandel.masterkey.vorandel", fs::perms(0644));
    ASSERT_EQ(run({"-decrypt", "vorandel.masterkey.vorandel"}).exitStatus, 0);
    EXPECT_EQ(permissionBits(dir_ / "vorandel.masterkey"), 0600u);
    EXPECT_EQ(permissionBits(dir_ / "vorandel.masterkey.~1~"), 0600u);
    // A key under a backup's name that nothing stands under yet, whatever its number and in any
    // letter case: owner-only all the same, under a umask that would leave others to read it.
    RunOptions readableByOthers;
    readableByOthers.umask = 022;
    for (const std::string backup :
         {"vorandel.masterkey.~7~", "vorandel.masterkey.~90~", "Vorandel.MasterKey.~3~"}) {
        SCOPED_TRACE(backup);
        writeFile(dir_ / (backup + ".vorandel"),
                  encrypted(keyFileFor(OTHER_KEY_DIGITS), OTHER_KEY_DIGITS));
        fs::permissions(dir_ / (backup + ".vorandel"), fs::perms(0644));
        ASSERT_EQ(run({"-decrypt", backup + ".vorandel"}, readableByOthers).exitStatus, 0);
        EXPECT_EQ(permissionBits(dir_ / backup), 0600u);
    }
}

// ---- Access lists ----------------------------------------------------------------------------

// The folder that a team shares, as such folders are set up: setgid, of the team's group, and
// with a default access list that names a user, which every file made in it gets, masked by
// the mode it is made with. Others may enter it, so that the kernel can be asked who may read
// what is in it.
constexpr unsigned TEAM_GROUP = 4242;
constexpr unsigned TEAM_MEMBER = 4002;
constexpr unsigned RUNNING_MEMBER = 4001;
constexpr unsigned NAMED_USER = OTHER_USER;
// Someone of no other group than one a list may name.
constexpr unsigned OUTSIDER = 4003;
constexpr unsigned OUTSIDERS = OTHER_GROUP;

class AccessLists : public Outputs {
  protected:
    void SetUp() override {
        Outputs::SetUp();
        if (::geteuid() != 0 || !hasCommand("setfacl") || !hasCommand("setpriv")) {
            GTEST_SKIP() << "needs root, setfacl (Debian: acl) and setpriv, to ask the kernel "
                            "who may read an output";
        }
        fs::create_directory(team_);
        ASSERT_EQ(::chown(team_.c_str(), 0, TEAM_GROUP), 0);
        fs::permissions(team_, fs::perms(02771));
        if (!setfacl(team_, "-d -m u:" + std::to_string(NAMED_USER) + ":r")) {
            GTEST_SKIP() << "the scratch folder's file system keeps no access lists";
        }
    }

    // A file in the team's folder with these bits and, beyond the list `list` (setfacl's -m
    // argument), none of the one the folder gave it.
    void writeTeamFile(const std::string& name, const Bytes& contents, unsigned mode,
                       const std::string& list = {}) {
        writeFile(team_ / name, contents);
        ASSERT_TRUE(setfacl(team_ / name, "-b"));
        fs::permissions(team_ / name, fs::perms(mode));
        ASSERT_TRUE(list.empty() || setfacl(team_ / name, "-m " + list));
    }

    bool memberMayRead(const std::string& name) {
        return userMayRead(TEAM_MEMBER, TEAM_GROUP, team_ / name);
    }
    bool namedUserMayRead(const std::string& name) {
        return userMayRead(NAMED_USER, NAMED_USER, team_ / name);
    }

    const fs::path team_ = dir_ / "team";
    const std::string NAMED_READS = "u:" + std::to_string(NAMED_USER) + ":r";
    const std::string NAMED_KEPT_OUT = "u:" + std::to_string(NAMED_USER) + ":---";
};

// An output is never readable by anyone who could read neither its input nor the file it
// replaces. A file of mode 0600 with a named user who may read it shows 0640 to stat, the
// mask; its group may read it no more than before. An output takes bits no wider than the
// list for anyone, and none of the named users that the folder's default list would give it.
TEST_F(AccessLists, AnOutputIsReadableByNoOneWhoCouldReadNeitherItsInputNorTheFileItReplaces) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_ACCESS_LISTS;
    }
    const Bytes older = "an older plaintext that the team may not read";
    const std::string OWNER_KEPT_OUT = "u:0:---";
    const std::string GROUP_KEPT_OUT = "g:" + std::to_string(OUTSIDERS) + ":---";
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::vector<std::string> arguments;
        const char* output;
        unsigned bits;
        bool memberReads;
        bool namedUserReads;
        bool outsiderReads;
    } cases[] = {
        {"a ciphertext that its group may not read",
         [&] { writeTeamFile("secret.vorandel", encrypted(NOTES), 0600, NAMED_READS); },
         {"-decrypt", "team/secret.vorandel"},
         "team/secret",
         0600,
         false,
         false,
         false},
        {"over a plaintext that its group may not read",
         [&] {
             writeTeamFile("notes", older, 0600, NAMED_READS);
             writeTeamFile("notes.vorandel", encrypted(NOTES), 0640);
         },
         {"-decrypt", "team/notes.vorandel"},
         "team/notes",
         0600,
         false,
         false,
         false},
        {"a file that the named user of the folder's list may not read",
         [&] { writeTeamFile("report.txt", NOTES, 0640); },
         {"-crypt", "team/report.txt"},
         "team/report.txt.vorandel",
         0640,
         true,
         false,
         false},
        // Others may read these, but not the user or the group that their lists name; a member
        // of the file's group may be that user.
        {"a file whose list keeps a user out",
         [&] { writeTeamFile("open.txt", NOTES, 0644, NAMED_KEPT_OUT); },
         {"-crypt", "team/open.txt"},
         "team/open.txt.vorandel",
         0600,
         false,
         false,
         false},
        // Outside the team's folder, whose list keeps others out of every new file.
        {"a file whose list keeps a group out",
         [&] {
             fs::permissions(dir_ / "notes.txt", fs::perms(0644));
             ASSERT_TRUE(setfacl(dir_ / "notes.txt", "-m " + GROUP_KEPT_OUT));
         },
         {"-crypt", "notes.txt"},
         "notes.txt.vorandel",
         0640,
         false,
         false,
         false},
        // Where no folder's default list keeps others out, the bits for others are no wider
        // than the named user's entry either: that user is one of the others for the output.
        {"a file whose list keeps a user out, outside the team's folder",
         [&] {
             writeFile(dir_ / "shut.txt", NOTES);
             fs::permissions(dir_ / "shut.txt", fs::perms(0644));
             ASSERT_TRUE(setfacl(dir_ / "shut.txt", "-m " + NAMED_KEPT_OUT));
         },
         {"-crypt", "shut.txt"},
         "shut.txt.vorandel",
         0600,
         false,
         false,
         false},
        // The owner's bits, not this entry, say what the owner may do: it keeps no one out.
        {"a file whose list names its owner",
         [&] { writeTeamFile("own.txt", NOTES, 0640, OWNER_KEPT_OUT); },
         {"-crypt", "team/own.txt"},
         "team/own.txt.vorandel",
         0640,
         true,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        const RunResult result = run(c.arguments);
        ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
        const fs::path output = dir_ / c.output;
        EXPECT_EQ(permissionBits(output), c.bits);
        EXPECT_FALSE(hasAccessList(output));
        EXPECT_EQ(userMayRead(TEAM_MEMBER, TEAM_GROUP, output), c.memberReads);
        EXPECT_EQ(userMayRead(NAMED_USER, NAMED_USER, output), c.namedUserReads);
        EXPECT_EQ(userMayRead(OUTSIDER, OUTSIDERS, output), c.outsiderReads);
    }

    // A copy that keeps the replaced file, where no second name can be made, is no more
    // readable than the file was: not by its group.
    if (hasCommand("strace")) {
        writeTeamFile("copied", older, 0600, NAMED_READS);
        writeTeamFile("copied.vorandel", encrypted(NOTES), 0640);
        RunOptions withoutLinks;
        withoutLinks.wrapper = failingSyscalls("link,linkat", "EPERM");
        ASSERT_EQ(run({"-decrypt", "team/copied.vorandel"}, withoutLinks).exitStatus, 0);
        ASSERT_EQ(readFile(team_ / "copied.~1~"), older);
        EXPECT_EQ(permissionBits(team_ / "copied.~1~"), 0600u);
        EXPECT_FALSE(memberMayRead("copied.~1~"));
    }

    // As a member of the team, whose own files these are, in a folder of the member's own that
    // holds the member's key: the same bits, and the list the folder gave the output is gone.
    const fs::path own = dir_ / "own";
    fs::create_directory(own);
    fs::copy_file(dir_ / "vorandel.masterkey", own / "vorandel.masterkey");
    writeTeamFile("minutes.txt", NOTES, 0640);
    for (const fs::path& path : {own, own / "vorandel.masterkey", team_ / "minutes.txt"}) {
        ASSERT_EQ(::chown(path.c_str(), RUNNING_MEMBER, TEAM_GROUP), 0);
    }
    fs::permissions(own, fs::perms(0700));
    if (!userMayRead(RUNNING_MEMBER, TEAM_GROUP, VORANDEL_EXECUTABLE)) {
        GTEST_SKIP() << "a member of the team cannot reach the built program";
    }
    RunOptions asMember;
    asMember.wrapper = {"setpriv", "--reuid=" + std::to_string(RUNNING_MEMBER),
                        "--regid=" + std::to_string(TEAM_GROUP), "--clear-groups", "--"};
    const RunResult result = runVorandel(own, {"-crypt", "../team/minutes.txt"}, asMember);
    ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
    EXPECT_EQ(permissionBits(team_ / "minutes.txt.vorandel"), 0640u);
    EXPECT_FALSE(hasAccessList(team_ / "minutes.txt.vorandel"));
    EXPECT_TRUE(memberMayRead("minutes.txt.vorandel"));
    EXPECT_FALSE(namedUserMayRead("minutes.txt.vorandel"));
}

// The folder's default list names a user, whom the mode a file is made with grants what the
// list's mask lets through: the temporary file is made with its owner's bits alone, and only
// narrowed to its own later, so that the named user can open it at no moment (and keep a
// handle that outlives the narrowing).
TEST_F(AccessLists, ATemporaryFileInAFolderWithADefaultListIsMadeOwnerOnly) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_ACCESS_LISTS;
    }
    writeTeamFile("report.txt", NOTES, 0640);
    const TracedRun traced = traceRun(dir_.path(), {"-crypt", "team/report.txt"}, "openat");
    ASSERT_EQ(traced.result.exitStatus, 0) << traced.result.errors;
    int made = 0;
    for (const Syscall& call : traced.calls) {
        if (namesTemporaryFile(call) && call.arguments.find("O_CREAT") != std::string::npos) {
            ++made;
            const std::string mode = call.arguments.substr(call.arguments.rfind(' ') + 1);
            EXPECT_EQ(std::stoul(mode, nullptr, 8) & 077u, 0u) << call.arguments;
        }
    }
    EXPECT_EQ(made, 1);
    EXPECT_EQ(permissionBits(team_ / "report.txt.vorandel"), 0640u);
}

// A new key, its temporary file and a copy that keeps the key it replaces are owner-only
// whatever the folder's default list says: no list is left on them, so that a later chmod
// that opens one to its group opens it to no user that the folder's list names.
TEST_F(AccessLists, AnOwnerOnlyFileGetsNoneOfTheFoldersDefaultList) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_ACCESS_LISTS;
    }
    ASSERT_TRUE(setfacl(dir_.path(), "-d -m u:" + std::to_string(NAMED_USER) + ":rw"));
    ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    std::vector<std::string> keys = {"vorandel.masterkey"};
    if (hasCommand("strace")) {
        RunOptions withoutLinks;
        withoutLinks.wrapper = failingSyscalls("link,linkat", "EPERM");
        ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}, withoutLinks).exitStatus, 0);
        keys.push_back("vorandel.masterkey.~2~");
    }
    for (const std::string& name : keys) {
        SCOPED_TRACE(name);
        EXPECT_EQ(permissionBits(dir_ / name), 0600u);
        EXPECT_FALSE(hasAccessList(dir_ / name));
        fs::permissions(dir_ / name, fs::perms(0640));
        EXPECT_FALSE(userMayRead(NAMED_USER, NAMED_USER, dir_ / name));
        fs::permissions(dir_ / name, fs::perms(0600));
    }
    // And the key is taken, as an owner-only key is.
    const RunResult result = run({"-crypt", "notes.txt"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.errors, "");
}

// An access list that cannot be read (strace makes the call fail) may let anyone in: an output
// whose bits it would narrow gets its owner's bits alone, whether it is the input's, the
// replaced file's or the list that the output's folder gives new files.
TEST_F(Outputs, AnAccessListThatCannotBeReadLeavesTheOutputToItsOwner) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_ACCESS_LISTS;
    }
    if (!hasCommand("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    const std::pair<const char*, const char*> cases[] = {
        {"fgetxattr", "notes.txt"}, {"getxattr", "notes.txt.vorandel"}, {"fgetxattr", "."}};
    for (const auto& [call, path] : cases) {
        SCOPED_TRACE(std::string(call) + " " + path);
        fs::permissions(dir_ / "notes.txt", fs::perms(0644));
        writeFile(dir_ / "notes.txt.vorandel", "older ciphertext");
        fs::permissions(dir_ / "notes.txt.vorandel", fs::perms(0644));
        const RunResult result = runFailing(call, "EIO", {"-crypt", "notes.txt"}, "", path);
        ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
        EXPECT_EQ(permissionBits(dir_ / "notes.txt.vorandel"), 0600u);
    }
}

TEST_F(Outputs, ALinkToTheInputIsRefusedAsAnOutput) {
    fs::create_symlink("notes.txt", dir_ / "notes.txt.vorandel");
    RunResult result = run({"-crypt", "notes.txt"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, OUTPUT_IS_INPUT);
    EXPECT_EQ(readFile(dir_ / "notes.txt"), NOTES);

    writeFile(dir_ / "b.c.vorandel", encrypted(NOTES));
    fs::create_hard_link(dir_ / "b.c.vorandel", dir_ / "b.c");
    result = run({"-decrypt", "b.c.vorandel"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, OUTPUT_IS_INPUT);
    EXPECT_EQ(readFile(dir_ / "b.c.vorandel"), encrypted(NOTES));
    expectEntries({"b.c", "b.c.vorandel", "notes.txt", "notes.txt.vorandel", "vorandel.masterkey"});
}

// The names in the folder open as `folder`.
std::vector<std::string> namesInFolder(int folder) {
    std::vector<std::string> names;
    DIR* listing = ::fdopendir(::openat(folder, ".", O_RDONLY | O_DIRECTORY));
    while (const dirent* entry = listing == nullptr ? nullptr : ::readdir(listing)) {
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") {
            names.push_back(entry->d_name);
        }
    }
    if (listing != nullptr) {
        ::closedir(listing);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// An output path that fits the system's limit fits its temporary file too, however much
// longer that file's name is than the target's: both are named inside their folder.
TEST_F(Outputs, APathAtTheLimitFitsItsTemporaryFile) {
    // 4084 bytes of folders, then "n.vorandel": 4094 bytes, where the limit is 4095. The
    // folders are made one inside the other, since their whole path is past the limit.
    std::vector<std::string> components;
    for (int depth = 0; depth < 16; ++depth) {
        components.push_back(std::string(254, static_cast<char>('a' + depth)));
    }
    components.push_back("abc");
    int deepest = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
    std::string folders;
    for (const std::string& component : components) {
        ASSERT_EQ(::mkdirat(deepest, component.c_str(), 0755), 0);
        const int inner = ::openat(deepest, component.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(deepest);
        deepest = inner;
        folders += component + "/";
    }
    ASSERT_EQ(folders.size(), 4084u);
    const int input = ::openat(deepest, "n", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(input, 0);
    ASSERT_EQ(::write(input, NOTES.data(), NOTES.size()), static_cast<ssize_t>(NOTES.size()));
    ::close(input);

    const RunResult result = run({"-crypt", folders + "n"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    const int output = ::openat(deepest, "n.vorandel", O_RDONLY);
    Bytes ciphertext(4096, '\0');
    ciphertext.resize(output < 0 ? 0
                                 : static_cast<std::size_t>(
                                       ::read(output, ciphertext.data(), ciphertext.size())));
    EXPECT_EQ(ciphertext, encrypted(NOTES)) << "no output at 4094 bytes";
    EXPECT_EQ(namesInFolder(deepest), (std::vector<std::string>{"n", "n.vorandel"}));
    ::close(output);
    ::close(deepest);
    // The scratch folder's removal cannot reach so deep by path: it goes bottom up here.
    std::string path = folders;
    const int scratch = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
    for (const char* name : {"n", "n.vorandel"}) {
        ::unlinkat(scratch, (folders + name).c_str(), 0);
    }
    while (!path.empty()) {
        path.pop_back();
        ::unlinkat(scratch, path.c_str(), AT_REMOVEDIR);
        path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    }
    ::close(scratch);
}

#endif  // !defined(_WIN32)

// ---- Bad ciphertext --------------------------------------------------------------------------

TEST_F(BadCiphertext, BadCiphertextIsReportedAndWritesNothing) {
    const Bytes oneBlock = randomBytes(16, 11);
    auto lastBlock = [](std::string tail) {
        tail.resize(16, '\0');
        return tail;
    };
    struct Case {
        const char* name;
        Bytes contents;
    };
    const Case cases[] = {
        {"empty", ""},
        {"shorter than a block", randomBytes(15, 12)},
        {"last byte 0x01", encryptedBlocks(oneBlock + Bytes(15, 'a') + '\x01')},
        {"sixteen zeros", encryptedBlocks(oneBlock + Bytes(16, '\0'))},
        {"data after the marker",
         encryptedBlocks(oneBlock + lastBlock(std::string("ab\x80\x00\x07", 5)))},
        {"wrong key", encrypted(NOTES, OTHER_KEY_DIGITS)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "notes.txt.vorandel", c.contents);
        const RunResult result = run({"-decrypt", "notes.txt.vorandel"});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, BAD_CIPHERTEXT);
        EXPECT_EQ(readFile(dir_ / "notes.txt"), NOTES) << "the older plaintext stays";
        expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey"});
    }
    fs::remove(dir_ / "notes.txt");
    writeFile(dir_ / "short.vorandel", "tiny");
    EXPECT_EQ(run({"-decrypt", "short.vorandel"}).output, BAD_CIPHERTEXT);
    EXPECT_FALSE(fs::exists(dir_ / "izlaz.txt")) << "a rejected input creates no file";
}

TEST_F(BadCiphertext, PaddingAtEitherEndOfTheLastBlock) {
    const Bytes first = randomBytes(16, 21);
    const std::pair<Bytes, Bytes> cases[] = {
        {first + '\x80' + Bytes(15, '\0'), first},
        {first + Bytes(15, 'z') + '\x80', first + Bytes(15, 'z')},
    };
    for (const auto& [blocks, plaintext] : cases) {
        writeFile(dir_ / "p.bin.vorandel", encryptedBlocks(blocks));
        EXPECT_EQ(run({"-decrypt", "p.bin.vorandel"}).exitStatus, 0);
        EXPECT_EQ(readFile(dir_ / "p.bin"), plaintext);
    }
}

}  // namespace
}  // namespace vorandel::test
