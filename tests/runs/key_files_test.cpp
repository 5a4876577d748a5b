// End-to-end: the key file. Which files a run takes its key from and which it refuses before
// any data file is opened; and -init, which writes a new key and keeps every key it replaces.
#if !defined(_WIN32)
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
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

// ---- Loading the key -------------------------------------------------------------------------

TEST_F(KeyLoading, WithoutAKeyFileNothingIsOpened) {
    fs::remove(dir_ / "vorandel.masterkey");
    writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
    for (const auto& arguments : {std::vector<std::string>{"-crypt", "notes.txt"},
                                  std::vector<std::string>{"-decrypt", "notes.txt.vorandel"}}) {
        const RunResult result = run(arguments);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, MISSING_KEY);
    }
    expectEntries({"notes.txt", "notes.txt.vorandel"});
}

// The digits with `gap` before each of them.
std::string spacedOut(const std::string& digits, const std::string& gap) {
    std::string text;
    for (char digit : digits) {
        text += gap + digit;
    }
    return text;
}

TEST_F(KeyLoading, TolerantKeyFilesLoadTheSameKey) {
    const std::string cases[] = {
        "-------BEGIN VORANDEL KEY-------\n" + KEY_DIGITS + "\n",
        "whatever\r\n8D116ECE 1738F7D9\r\n3D9C1724 11E20B8F\r\n",
        "x\n" + KEY_DIGITS + "0 trailing text",
        // Far longer than the 102 bytes the writer makes, well inside what is read.
        std::string(4000, '-') + "\n" + spacedOut(KEY_DIGITS, std::string(100, ' ') + "\r\n"),
    };
    for (const std::string& keyFile : cases) {
        SCOPED_TRACE(keyFile.substr(0, 40));
        writeKeyFile(dir_ / "vorandel.masterkey", keyFile);
        EXPECT_EQ(run({"-crypt", "notes.txt"}).exitStatus, 0);
        EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), encrypted(NOTES));
    }
}

TEST_F(KeyLoading, MalformedKeyFilesAreRejectedBeforeAnyDataFileIsOpened) {
    writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
    const std::string cases[] = {
        "",
        KEY_DIGITS,
        "-------BEGIN VORANDEL KEY-------\r\n" + KEY_DIGITS.substr(0, 20) + "\r\n",
        "-------BEGIN VORANDEL KEY-------\r\n" + KEY_DIGITS.substr(0, 20) + "zz" +
            KEY_DIGITS.substr(22) + "\r\n",
    };
    for (const std::string& keyFile : cases) {
        SCOPED_TRACE(keyFile);
        writeKeyFile(dir_ / "vorandel.masterkey", keyFile);
        for (const auto& arguments : {std::vector<std::string>{"-crypt", "notes.txt"},
                                      std::vector<std::string>{"-decrypt", "notes.txt.vorandel"}}) {
            const RunResult result = run(arguments);
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_EQ(result.output, MALFORMED_KEY);
            EXPECT_EQ(readFile(dir_ / "notes.txt"), NOTES);
            EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), encrypted(NOTES));
            expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey"});
        }
    }
    // A folder under the key file's name is no key file either, on every system.
    fs::remove(dir_ / "vorandel.masterkey");
    fs::create_directory(dir_ / "vorandel.masterkey");
    const RunResult result = run({"-crypt", "notes.txt"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, MALFORMED_KEY);
}

#if !defined(_WIN32)

// ---- Key files that others control, or that are no files -------------------------------------

// Whether no user but root has `group` as a primary or a further group.
bool groupHoldsOnlyRoot(gid_t group) {
    const struct group* entry = ::getgrgid(group);
    if (entry == nullptr || entry->gr_mem[0] != nullptr) {
        return false;
    }
    bool onlyRoot = true;
    ::setpwent();
    while (const struct passwd* user = ::getpwent()) {
        onlyRoot = onlyRoot && (user->pw_gid != group || user->pw_uid == 0);
    }
    ::endpwent();
    return onlyRoot;
}

// The warning that a key is used though others may read it, in English as every line for the
// person watching.
const std::string READABLE_WARNING =
    "vorandel: vorandel.masterkey: other users may read it: chmod 600 vorandel.masterkey\n";

// A key that someone else may have chosen is refused before any data file is opened; one that
// others may only read is used, with a warning for the person at the terminal. Group bits
// count only where the group has someone in it besides the key's owner: nogroup has nobody,
// while root's group, as a user's private group, holds root alone.
TEST_F(KeyLoading, AKeyFileOthersControlIsRefused) {
    const fs::path key = dir_ / "vorandel.masterkey";
    const gid_t SHARED_GROUP = 65534;
    const gid_t PRIVATE_GROUP = 0;
    const struct {
        unsigned mode;
        gid_t group;
        bool refused;
        bool warned;
    } cases[] = {{0600, SHARED_GROUP, false, false}, {0400, SHARED_GROUP, false, false},
                 {0640, SHARED_GROUP, false, true},  {0604, PRIVATE_GROUP, false, true},
                 {0620, SHARED_GROUP, true, false},  {0602, PRIVATE_GROUP, true, false},
                 {0666, SHARED_GROUP, true, false},  {0640, PRIVATE_GROUP, false, false},
                 {0660, PRIVATE_GROUP, false, false}};
    if (::geteuid() != 0 || !groupHoldsOnlyRoot(PRIVATE_GROUP)) {
        GTEST_SKIP() << "needs root, to give the key to groups, and a root group of root alone";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " group " + std::to_string(c.group));
        ASSERT_EQ(::chown(key.c_str(), 0, c.group), 0);
        fs::permissions(key, fs::perms(c.mode));
        const RunResult result = run({"-crypt", "notes.txt"});
        EXPECT_EQ(result.exitStatus, c.refused ? 1 : 0);
        EXPECT_EQ(result.output, c.refused ? NOT_PROTECTED : "");
        EXPECT_EQ(result.errors, c.refused  ? notices::PROTECT_KEY
                                 : c.warned ? READABLE_WARNING
                                            : "");
        EXPECT_EQ(fs::exists(dir_ / "notes.txt.vorandel"), !c.refused);
        fs::remove(dir_ / "notes.txt.vorandel");
    }
    // -init replaces such a key, and keeps it.
    fs::permissions(key, fs::perms(0666));
    EXPECT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    EXPECT_EQ(permissionBits(key), 0600u);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));
    EXPECT_EQ(permissionBits(dir_ / "vorandel.masterkey.~1~"), 0600u) << "a kept key stays exposed";

    // Another user's key, such as one planted in a shared folder.
    fs::remove(dir_ / "notes.txt.vorandel");
    ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
    const RunResult result = run({"-crypt", "notes.txt"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, NOT_PROTECTED);
    EXPECT_FALSE(fs::exists(dir_ / "notes.txt.vorandel"));
}

// A group is others whenever it holds someone besides the key's owner, whether its own list of
// members names them or it is their primary group; a group with no one in it, or a group id
// with no entry at all, is not shown to be the owner's alone: a key such a group may write is
// refused, one it may read is used with the warning. The run gets an account database of its
// own, in a mount namespace, with a group of each kind.
TEST_F(KeyLoading, AGroupIsPrivateOnlyWhenNoOneElseIsInIt) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_ACCESS_LISTS;
    }
    if (::geteuid() != 0 || !hasCommand("unshare")) {
        GTEST_SKIP() << "needs root and unshare, to give the run accounts of its own";
    }
    writeFile(dir_ / "passwd",
              "root:x:0:0:root:/root:/bin/sh\n"
              "sharer:x:4000:4242:sharer:/nonexistent:/usr/sbin/nologin\n");
    writeFile(dir_ / "group",
              "root:x:0:\nsolo:x:4241:root\nshared:x:4242:root\nlisted:x:4243:root,sharer\n"
              "empty:x:4244:\n");
    RunOptions options;
    options.wrapper = {"unshare",
                       "--mount",
                       "sh",
                       "-c",
                       "mount --bind \"$0/passwd\" /etc/passwd && "
                       "mount --bind \"$0/group\" /etc/group && exec \"$@\"",
                       dir_.path().string()};
    const fs::path key = dir_ / "vorandel.masterkey";
    // The same holds for a group that the key's access list names, beside its own (root's).
    const struct {
        const char* group;
        gid_t id;
        unsigned mode;
        const char* list;  // setfacl's arguments, if any
        bool refused;
        bool warned;
    } cases[] = {{"root alone, by its list", 4241, 0620, "", false, false},
                 {"root alone, by its list, reading", 4241, 0640, "", false, false},
                 {"root by its list, sharer's primary group", 4242, 0620, "", true, false},
                 {"root and sharer by its list", 4243, 0620, "", true, false},
                 {"no one: not shown to be private", 4244, 0620, "", true, false},
                 {"no entry: not shown to be private", 4245, 0620, "", true, false},
                 {"no entry, reading", 4245, 0640, "", false, true},
                 {"named, root alone, by its list", 0, 0600, "-m g:4241:rw", false, false},
                 {"named, sharer's primary group", 0, 0600, "-m g:4242:r", false, true},
                 {"named, root and sharer by its list", 0, 0600, "-m g:4243:w", true, false}};
    const bool listsKept = hasCommand("setfacl") && setfacl(key, "-b");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        if (*c.list != '\0' && !listsKept) {
            std::cout << "skipped without setfacl or access lists: " << c.group << "\n";
            continue;
        }
        ASSERT_EQ(::chown(key.c_str(), 0, c.id), 0);
        fs::permissions(key, fs::perms(c.mode));
        ASSERT_TRUE(!listsKept || setfacl(key, "-b"));
        ASSERT_TRUE(*c.list == '\0' || setfacl(key, c.list));
        const RunResult result = run({"-crypt", "notes.txt"}, options);
        EXPECT_EQ(result.exitStatus, c.refused ? 1 : 0) << result.errors;
        EXPECT_EQ(result.output, c.refused ? NOT_PROTECTED : "");
        EXPECT_EQ(result.errors, c.refused  ? notices::PROTECT_KEY
                                 : c.warned ? READABLE_WARNING
                                            : "");
        EXPECT_EQ(fs::exists(dir_ / "notes.txt.vorandel"), !c.refused);
        fs::remove(dir_ / "notes.txt.vorandel");
    }
}

// An access list counts as the permission bits do: a user or a group it names besides the
// owner, as its mask leaves them, may read or write the key, and a folder that its list lets
// another user write lets them replace it (unless it is sticky). The group bits that stat shows
// for a file with a list are the mask, which is not what the owning group may do: a key of
// root's private group is read through a named user, and one of nogroup's is written by no one
// but its owner, who names himself. A chmod 600, as the next step advises, takes the list's
// grants away again.
TEST_F(KeyLoading, AnAccessListCountsAsThePermissionBitsDo) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_ACCESS_LISTS;
    }
    const fs::path key = dir_ / "vorandel.masterkey";
    if (::geteuid() != 0 || !groupHoldsOnlyRoot(0) || !hasCommand("setfacl")) {
        GTEST_SKIP() << "needs root, a root group of root alone, and setfacl (Debian: acl)";
    }
    if (!setfacl(key, "-m u:65534:r")) {
        GTEST_SKIP() << "the scratch folder's file system keeps no access lists";
    }
    // The folder, as the hint for a folder that others may write names it.
    const fs::path realFolder = fs::canonical(dir_.path());
    const struct {
        const char* what;
        gid_t group;             // the key's group
        const char* keyList;     // setfacl's arguments for the key, if any
        unsigned chmodAfter;     // a mode given after the list, if any
        const char* folderList;  // setfacl's arguments for its folder, if any
        unsigned folderMode;     // the folder's mode, if not 0755
        bool refused;
        bool warned;
    } cases[] = {
        {"a named user who may read it", 0, "-m u:65534:r", 0, "", 0, false, true},
        {"a named user who may write it", 0, "-m u:65534:w", 0, "", 0, true, false},
        {"a named user whose writing the mask takes away", 0, "-m u:65534:rw,m::r", 0, "", 0, false,
         true},
        {"a named user, after chmod 600", 0, "-m u:65534:rw", 0600, "", 0, false, false},
        {"the owner, named", 65534, "-m u:0:rw", 0, "", 0, false, false},
        {"a named group with no one in it, reading", 0, "-m g:65534:r", 0, "", 0, false, true},
        {"a named group with no one in it, writing", 0, "-m g:65534:w", 0, "", 0, true, false},
        {"a folder a named user may write", 0, "", 0, "-m u:65534:rwx", 0, true, false},
        {"a folder a named group may write", 0, "", 0, "-m g:65534:rwx", 0, true, false},
        {"a sticky folder a named user may write", 0, "", 0, "-m u:65534:rwx", 01755, false, false},
        {"a folder a named user may only enter", 0, "", 0, "-m u:65534:rx", 0, false, false},
        {"a folder whose mask takes the writing away", 0, "", 0, "-m u:65534:rwx,m::rx", 0, false,
         false},
        {"a folder that lets a named user write only the files made in it", 0, "", 0,
         "-d -m u:65534:rwx", 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(setfacl(key, "-b") && setfacl(dir_.path(), "-b -k"));
        fs::permissions(dir_.path(), fs::perms(c.folderMode != 0 ? c.folderMode : 0755));
        ASSERT_EQ(::chown(key.c_str(), 0, c.group), 0);
        fs::permissions(key, fs::perms(0600));
        ASSERT_TRUE(*c.keyList == '\0' || setfacl(key, c.keyList));
        ASSERT_TRUE(*c.folderList == '\0' || setfacl(dir_.path(), c.folderList));
        if (c.chmodAfter != 0) {
            fs::permissions(key, fs::perms(c.chmodAfter));
        }
        const RunResult result = run({"-crypt", "notes.txt"});
        EXPECT_EQ(result.exitStatus, c.refused ? 1 : 0);
        EXPECT_EQ(result.output, c.refused ? NOT_PROTECTED : "");
        const bool byFolder = *c.folderList != '\0';
        EXPECT_EQ(result.errors, c.refused && byFolder
                                     ? notices::protectKeyFolder(realFolder.string(), false)
                                 : c.refused ? notices::PROTECT_KEY
                                 : c.warned  ? READABLE_WARNING
                                             : "");
        fs::remove(dir_ / "notes.txt.vorandel");
    }
    ASSERT_TRUE(setfacl(dir_.path(), "-b -k"));
    fs::permissions(dir_.path(), fs::perms(0755));

    // A link to a key in a folder that its list lets another user write: that user may swap
    // the key the link leads to.
    ASSERT_TRUE(setfacl(key, "-b"));
    fs::create_directory(dir_ / "keys");
    fs::rename(key, dir_ / "keys" / "vorandel.masterkey");
    fs::create_symlink("keys/vorandel.masterkey", key);
    ASSERT_TRUE(setfacl(dir_ / "keys", "-m u:65534:rwx"));
    const RunResult result = run({"-crypt", "notes.txt"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, NOT_PROTECTED);
    EXPECT_EQ(result.errors, notices::protectKeyFolder((realFolder / "keys").string(), false));
}

// An access list that cannot be read (strace makes the call fail) may let anyone in: the
// key's own, and its folder's.
TEST_F(KeyLoading, AKeyWhoseAccessListCannotBeReadIsRefused) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_ACCESS_LISTS;
    }
    if (!hasCommand("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    const std::pair<const char*, const char*> cases[] = {{"fgetxattr", "vorandel.masterkey"},
                                                         {"getxattr", "."}};
    for (const auto& [call, path] : cases) {
        SCOPED_TRACE(std::string(call) + " " + path);
        const RunResult result = runFailing(call, "EIO", {"-crypt", "notes.txt"}, "", path);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, NOT_PROTECTED);
        EXPECT_FALSE(fs::exists(dir_ / "notes.txt.vorandel"));
    }
}

// Whatever stands under the key file's name, the run ends at once with the malformed-key
// message: it never blocks on a pipe nor reads an endless device.
TEST_F(KeyLoading, KeyFilesThatAreNoFilesAreRejectedAtOnce) {
    const fs::path key = dir_ / "vorandel.masterkey";
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", key); }},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0); }},
        {"a folder", [&] { fs::create_directory(key); }},
        {"2 GiB of zero bytes",
         [&] {
             writeKeyFile(key, "");
             fs::resize_file(key, std::uintmax_t{2} << 30);
         }},
        {"the digits after 64 KiB of blank lines",
         [&] { writeKeyFile(key, "armour\n" + std::string(64 * 1024, '\n') + KEY_DIGITS); }},
    };
    RunOptions options;
    options.wrapper = {"timeout", "20"};
    for (const auto& [name, makeKeyFile] : cases) {
        SCOPED_TRACE(name);
        fs::remove_all(key);
        makeKeyFile();
        const RunResult result = run({"-crypt", "notes.txt"}, options);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, MALFORMED_KEY);
        EXPECT_FALSE(fs::exists(dir_ / "notes.txt.vorandel"));
    }
}

// A key file that exists but cannot be opened is not reported as missing.
TEST_F(KeyLoading, AKeyFileThatCannotBeOpenedIsNotMissing) {
    const std::string CANNOT_OPEN = openFailed("vorandel.masterkey");
    const std::pair<const char*, std::string> cases[] = {
        {"EACCES", CANNOT_OPEN}, {"ENOMEM", CANNOT_OPEN}, {"ELOOP", CANNOT_OPEN},
        {"EIO", CANNOT_OPEN},    {"ENOENT", MISSING_KEY},
    };
    for (const auto& [error, message] : cases) {
        SCOPED_TRACE(error);
        const RunResult result =
            runFailing("open,openat", error, {"-crypt", "notes.txt"}, "", "vorandel.masterkey");
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, message);
    }
    const RunResult result =
        runFailing("read", "EIO", {"-decrypt", "notes.txt"}, "", "vorandel.masterkey");
    EXPECT_EQ(result.output, CANNOT_OPEN);
    expectEntries({"notes.txt", "vorandel.masterkey"});
}

#endif  // !defined(_WIN32)

// ---- New keys --------------------------------------------------------------------------------

TEST_F(NewKeys, InitWritesAFreshKeyAndEncryptsUnderIt) {
    const RunResult result = run({"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");

    const Bytes keyFile = readFile(dir_ / "vorandel.masterkey");
    ASSERT_EQ(keyFile.size(), 102u);
    EXPECT_EQ(keyFile.substr(0, 34), "-------BEGIN VORANDEL KEY-------\r\n");
    EXPECT_EQ(keyFile.substr(66), "\r\n--------END VORANDEL KEY--------\r\n");
    const std::string digits = keyDigitsOf(keyFile);
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << digits;
    EXPECT_NE(digits, KEY_DIGITS);
    EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), encrypted(NOTES, digits));
}

// Each new key is named on standard error, with the backup that now keeps the key file it
// replaced, or that there was none; standard output is as ever. The key is made before the
// input is opened, so a run whose input is missing still leaves one, and says so first.
TEST_F(NewKeys, EachNewKeyIsNamedWithTheBackupOfTheOldOne) {
    RunResult result = run({"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, notices::madeNewKey("vorandel.masterkey.~1~"));

    result = run({"-crypt", "missing.pdf", "-init"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, openFailed("missing.pdf"));
    EXPECT_EQ(result.errors, notices::madeNewKey("vorandel.masterkey.~2~") +
                                 "vorandel: missing.pdf: " + systemReason(ENOENT) + "\n");
    EXPECT_EQ(keyDigitsOf(readFile(dir_ / "vorandel.masterkey.~1~")), KEY_DIGITS);
    EXPECT_TRUE(fs::exists(dir_ / "vorandel.masterkey.~2~"));

    fs::remove(dir_ / "vorandel.masterkey");
    result = run({"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, notices::madeNewKey(""));
    EXPECT_FALSE(fs::exists(dir_ / "vorandel.masterkey.~3~"));

#if !defined(_WIN32)
    // No key made, no line.
    result = runFailing("getrandom", "EIO", {"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.output, NO_RANDOM);
    EXPECT_EQ(result.errors.find("a new key"), std::string::npos) << result.errors;
#endif
}

// No key is ever lost: each one replaced becomes the next numbered backup, and files
// encrypted under it can still be decrypted with it.
TEST_F(NewKeys, InitKeepsEveryReplacedKeyAsANumberedBackup) {
    const Bytes original = readFile(dir_ / "vorandel.masterkey");
    ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    const Bytes first = readFile(dir_ / "vorandel.masterkey");
    ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    const Bytes second = readFile(dir_ / "vorandel.masterkey");
    EXPECT_NE(first, second) << "each run draws a new key";
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), original);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~2~"), first);
    expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey",
                   "vorandel.masterkey.~1~", "vorandel.masterkey.~2~"});

    // Numbering goes on after the highest backup, whatever came of the others.
    fs::remove(dir_ / "vorandel.masterkey.~1~");
    fs::rename(dir_ / "vorandel.masterkey.~2~", dir_ / "vorandel.masterkey.~9~");
    writeFile(dir_ / "vorandel.masterkey.~x~", "not a backup");
    ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~10~"), second);

    // Without a key file there is nothing to keep.
    ScratchDirectory fresh;
    writeFile(fresh / "notes.txt", NOTES);
    ASSERT_EQ(runVorandel(fresh.path(), {"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    EXPECT_EQ(fresh.entries(),
              (std::vector<std::string>{"notes.txt", "notes.txt.vorandel", "vorandel.masterkey"}));
}

// Backup numbers that others planted can move the number on but never use the numbers up:
// every number the program writes is read back, and past the largest the lowest free is taken.
TEST_F(NewKeys, PlantedBackupNumbersNeverStopANewKey) {
    const std::string first = "vorandel.masterkey.~999999999999999999~";
    writeFile(dir_ / first, "planted");
    // One past the 18 digits that the number once stopped at, a hundred times.
    for (std::uint64_t number = 1000000000000000000u; number < 1000000000000000100u; ++number) {
        writeFile(dir_ / ("vorandel.masterkey.~" + std::to_string(number) + "~"), "planted");
    }
    ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1000000000000000100~"), keyFileFor(KEY_DIGITS));

    writeFile(dir_ / "vorandel.masterkey.~18446744073709551615~", "planted");
    writeFile(dir_ / "vorandel.masterkey.~1~", "planted");
    const Bytes current = readFile(dir_ / "vorandel.masterkey");
    ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~2~"), current);
}

// A name that decryption turns into the key file's, or a backup's, is a key: the key it
// replaces is kept as a numbered backup, as -init keeps it, and the new one is owner-only.
TEST_F(NewKeys, DecryptingOntoAKeyFileKeepsTheKeyItReplaces) {
    const Bytes newKey = keyFileFor(OTHER_KEY_DIGITS);
    writeFile(dir_ / "vorandel.masterkey.vorandel", encrypted(newKey));
    RunResult result = run({"-decrypt", "vorandel.masterkey.vorandel"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), newKey);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));

    // Onto a backup's name: the backup it replaces is kept under the next number.
    writeFile(dir_ / "vorandel.masterkey.~1~.vorandel", encrypted(NOTES, OTHER_KEY_DIGITS));
    result = run({"-decrypt", "vorandel.masterkey.~1~.vorandel"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), NOTES);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~2~"), keyFileFor(KEY_DIGITS));
    expectEntries({"notes.txt", "vorandel.masterkey", "vorandel.masterkey.vorandel",
                   "vorandel.masterkey.~1~", "vorandel.masterkey.~1~.vorandel",
                   "vorandel.masterkey.~2~"});
}

// Every digit of a new key comes from the random source: over a few dozen keys each of the
// 32 positions takes many values, as it would not if part of the key were left unfilled or
// drawn once and repeated.
TEST_F(NewKeys, EveryDigitOfANewKeyIsDrawnAfresh) {
    constexpr int KEYS = 32;
    std::vector<std::set<char>> valuesAt(32);
    std::set<std::string> keys;
    for (int i = 0; i < KEYS; ++i) {
        ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
        const std::string digits = keyDigitsOf(readFile(dir_ / "vorandel.masterkey"));
        keys.insert(digits);
        for (std::size_t position = 0; position < digits.size(); ++position) {
            valuesAt[position].insert(digits[position]);
        }
    }
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(KEYS));
    // That 32 uniform draws from 16 values give 5 or fewer of them somewhere among the 32
    // positions has a chance below 1e-11.
    for (std::size_t position = 0; position < valuesAt.size(); ++position) {
        EXPECT_GE(valuesAt[position].size(), 6u) << "digit " << position + 1;
    }
}

TEST_F(NewKeys, AKeyFileThatCannotBeReplacedStopsTheRun) {
    fs::remove(dir_ / "vorandel.masterkey");
    fs::create_directory(dir_ / "vorandel.masterkey");
    const RunResult result = run({"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    expectEntries({"notes.txt", "vorandel.masterkey"});
}

#if !defined(_WIN32)

// ---- New keys: permissions, limits, and runs at the same time --------------------------------

// The key and its backups are readable by their owner alone, whatever the umask: even one
// that would leave the owner unable to read them.
TEST_F(NewKeys, KeyFilesAreOwnerOnlyWhateverTheUmask) {
    for (unsigned umask : {0777u, 0277u, 022u, 0u}) {
        SCOPED_TRACE(umask);
        RunOptions options;
        options.umask = static_cast<int>(umask);
        const RunResult result = run({"-crypt", "notes.txt", "-init"}, options);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(permissionBits(dir_ / "vorandel.masterkey"), 0600u);
        const std::string digits = keyDigitsOf(readFile(dir_ / "vorandel.masterkey"));
        fs::permissions(dir_ / "notes.txt.vorandel", fs::perms::owner_read);
        EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), encrypted(NOTES, digits));
        fs::remove(dir_ / "notes.txt.vorandel");
    }
    for (int number = 1; number <= 4; ++number) {
        EXPECT_EQ(permissionBits(dir_ / ("vorandel.masterkey.~" + std::to_string(number) + "~")),
                  0600u);
    }
}

// Copying a key that cannot be linked, under a stack far smaller than the usual 8 MiB: the
// copy's buffer is not on the stack, and a signal would find a stack of its own.
TEST_F(NewKeys, ANewKeyUnderASmallStackKeepsTheOldOne) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to give the key to another user so that it is copied";
    }
    // Another user's key is copied, not linked, into the backup.
    ASSERT_EQ(::chown((dir_ / "vorandel.masterkey").c_str(), OTHER_USER, OTHER_GROUP), 0);
    RunOptions options;
    options.maxStackBytes = 70 * 1024;
    const RunResult result = run({"-crypt", "notes.txt", "-init"}, options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));
    EXPECT_NE(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    expectEntries(
        {"notes.txt", "notes.txt.vorandel", "vorandel.masterkey", "vorandel.masterkey.~1~"});
}

// Where the old key cannot get a second name (no hard links on the file system), it is copied;
// a copy that cannot be written leaves no backup and keeps the old key in place.
TEST_F(NewKeys, WithoutHardLinksTheReplacedKeyIsCopied) {
    const Bytes oldKey = readFile(dir_ / "vorandel.masterkey");
    RunResult result = runFailing("link,linkat", "EPERM", {"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), oldKey);
    EXPECT_EQ(permissionBits(dir_ / "vorandel.masterkey.~1~"), 0600u);
    EXPECT_NE(readFile(dir_ / "vorandel.masterkey"), oldKey);

    fs::remove(dir_ / "notes.txt.vorandel");
    const Bytes currentKey = readFile(dir_ / "vorandel.masterkey");
    RunOptions options;
    // The copy is the next backup, whose writes fail.
    options.wrapper = injectingSyscalls("link,linkat,write", "link,linkat:error=EPERM");
    // strace matches a call's path as it is given, and a descriptor's as it resolves.
    options.wrapper.insert(options.wrapper.end(),
                           {"-e", "inject=write:error=ENOSPC", "-P", "vorandel.masterkey.~2~", "-P",
                            (fs::canonical(dir_.path()) / "vorandel.masterkey.~2~").string()});
    result = run({"-crypt", "notes.txt", "-init"}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), currentKey);
    expectEntries({"notes.txt", "vorandel.masterkey", "vorandel.masterkey.~1~"});

    // A read of the old key that fails is no end of it: no short copy stands in for the key.
    options.wrapper = injectingSyscalls("link,linkat,read", "link,linkat:error=EPERM");
    options.wrapper.insert(options.wrapper.end(),
                           {"-e", "inject=read:error=EIO", "-P", "vorandel.masterkey"});
    result = run({"-crypt", "notes.txt", "-init"}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), currentKey);
    expectEntries({"notes.txt", "vorandel.masterkey", "vorandel.masterkey.~1~"});
}

// A key file that another user owns is copied, never linked: a backup under a second name of
// their file would stay theirs to change, and giving it the owner-only mode would change theirs.
TEST_F(NewKeys, AKeyOfAnotherUsersIsCopiedIntoABackupOfOurOwn) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "giving the key file to another user needs root";
    }
    const fs::path key = dir_ / "vorandel.masterkey";
    ASSERT_EQ(::chown(key.c_str(), 4000, 4000), 0);
    fs::permissions(key, fs::perms(0640));
    const Bytes oldKey = readFile(key);
    struct stat before {};
    ASSERT_EQ(::stat(key.c_str(), &before), 0);
    const RunResult result = run({"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    struct stat backup {};
    ASSERT_EQ(::stat((dir_ / "vorandel.masterkey.~1~").c_str(), &backup), 0);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), oldKey);
    EXPECT_NE(backup.st_ino, before.st_ino);
    EXPECT_EQ(backup.st_uid, 0u);
    EXPECT_EQ(backup.st_mode & 0777, 0600u);
}

// A backup name that appears between the listing of the folder and the link, as one that
// another user plants in a shared sticky folder may, moves the number on and stops nothing.
TEST_F(NewKeys, ABackupNameTakenMeanwhileMovesTheNumberOn) {
    const Bytes oldKey = readFile(dir_ / "vorandel.masterkey");
    const RunResult result =
        runFailing("link,linkat", "EEXIST", {"-crypt", "notes.txt", "-init"}, "1");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), oldKey);
    EXPECT_NE(readFile(dir_ / "vorandel.masterkey"), oldKey);
}

// A key whose presence cannot be found out, for any reason but that there is none: -init
// keeps it, as a backup or by stopping, and never replaces a key it could not look at.
TEST_F(NewKeys, AKeyThatCannotBeLookedAtIsNeverReplacedWithoutABackup) {
    for (const char* error : {"EACCES", "EIO", "ELOOP", "ENOMEM"}) {
        SCOPED_TRACE(error);
        const Bytes key = readFile(dir_ / "vorandel.masterkey");
        const RunResult result =
            runFailing("newfstatat,statx,lstat,stat", error, {"-crypt", "notes.txt", "-init"}, "",
                       "vorandel.masterkey");
        if (result.exitStatus == 0) {
            EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), key);
        } else {
            EXPECT_EQ(result.output, KEY_NOT_CREATED);
            EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), key);
        }
        fs::remove(dir_ / "vorandel.masterkey.~1~");
        fs::remove(dir_ / "notes.txt.vorandel");
        writeKeyFile(dir_ / "vorandel.masterkey", key);
    }
}

// Runs that each make a new key at the same time: every ciphertext that a successful run
// wrote decrypts under the key file or one of its backups.
TEST_F(NewKeys, ParallelNewKeysAreAllKept) {
    constexpr int RUNS = 32;
    std::vector<std::unique_ptr<RunningVorandel>> runs;
    for (int i = 0; i < RUNS; ++i) {
        writeFile(dir_ / ("f" + std::to_string(i)), NOTES + std::to_string(i));
    }
    for (int i = 0; i < RUNS; ++i) {
        runs.push_back(std::make_unique<RunningVorandel>(
            dir_.path(), std::vector<std::string>{"-crypt", "f" + std::to_string(i), "-init"}));
    }
    for (auto& running : runs) {
        EXPECT_EQ(running->wait().exitStatus, 0);
    }
    std::vector<std::string> keys;
    for (const std::string& name : dir_.entries()) {
        if (name.rfind("vorandel.masterkey", 0) == 0) {
            keys.push_back(keyDigitsOf(readFile(dir_ / name)));
        }
    }
    EXPECT_EQ(keys.size(), RUNS + 1u) << "the first key and one for each run";
    for (int i = 0; i < RUNS; ++i) {
        const Bytes ciphertext = readFile(dir_ / ("f" + std::to_string(i) + ".vorandel"));
        EXPECT_TRUE(std::any_of(keys.begin(), keys.end(),
                                [&](const std::string& digits) {
                                    return encrypted(NOTES + std::to_string(i), digits) ==
                                           ciphertext;
                                }))
            << "f" << i << " is under a key that was lost";
    }
}

// One run held inside the lock, its rename over the key slowed down by strace, and a second
// one started meanwhile: the second waits for the first, and every key is kept. A lock that let
// both in at once would lose the second run's key every time.
TEST_F(NewKeys, ASecondNewKeyWaitsForTheFirst) {
    if (!hasCommand("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    writeFile(dir_ / "first", "the first file");
    writeFile(dir_ / "second", "the second file");
    RunOptions slowed;
    slowed.wrapper =
        injectingSyscalls("renameat,renameat2", "renameat,renameat2:delay_enter=2000000:when=1");
    RunningVorandel first(dir_.path(), {"-crypt", "first", "-init"}, slowed);
    // The backup is made inside the lock, just before the slowed rename.
    ASSERT_TRUE(waitForFile(dir_ / "vorandel.masterkey.~1~"));
    RunningVorandel second(dir_.path(), {"-crypt", "second", "-init"});
    EXPECT_EQ(first.wait().exitStatus, 0);
    EXPECT_EQ(second.wait().exitStatus, 0);
    auto digitsOf = [&](const std::string& name) { return keyDigitsOf(readFile(dir_ / name)); };
    EXPECT_EQ(digitsOf("vorandel.masterkey.~1~"), KEY_DIGITS);
    EXPECT_TRUE(readFile(dir_ / "first.vorandel") ==
                encrypted("the first file", digitsOf("vorandel.masterkey.~2~")))
        << "the first run's key was not kept as the second backup";
    EXPECT_TRUE(readFile(dir_ / "second.vorandel") ==
                encrypted("the second file", digitsOf("vorandel.masterkey")))
        << "the second run's key is not the key file";
}

// A run that has just made the lock file, held back before it takes the file's flock, looks
// to a second run like one that left an empty lock file behind: the second takes it for a
// leftover, removes it and makes its own, and is held back before its rename. The first then
// finds its lock file no longer under the lock's name and waits for the second: every key is
// kept. A first run that went on with the file it made would move its key in while the second
// is inside the lock, and the second's rename would then lose it.
TEST_F(NewKeys, ALockFileRemovedAsItWasMadeIsNoLongerHeld) {
    if (!hasCommand("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    writeFile(dir_ / "first", "the first file");
    writeFile(dir_ / "second", "the second file");
    RunOptions heldBeforeItsFlock;
    // The temporary file's flock is the first; the lock file's, the second.
    heldBeforeItsFlock.wrapper = injectingSyscalls("flock", "flock:delay_enter=1500000:when=2");
    RunningVorandel first(dir_.path(), {"-crypt", "first", "-init"}, heldBeforeItsFlock);
    ASSERT_TRUE(waitForFile(dir_ / "vorandel.masterkey.lock"));
    RunOptions slowRename;
    slowRename.wrapper =
        injectingSyscalls("renameat,renameat2", "renameat,renameat2:delay_enter=3000000:when=1");
    RunningVorandel second(dir_.path(), {"-crypt", "second", "-init"}, slowRename);
    EXPECT_EQ(first.wait().exitStatus, 0);
    EXPECT_EQ(second.wait().exitStatus, 0);
    std::vector<std::string> keys;
    for (const std::string& name : dir_.entries()) {
        if (name.rfind("vorandel.masterkey", 0) == 0 && name != "vorandel.masterkey.lock") {
            keys.push_back(keyDigitsOf(readFile(dir_ / name)));
        }
    }
    for (const char* name : {"first", "second"}) {
        const Bytes ciphertext = readFile(dir_ / (std::string(name) + ".vorandel"));
        EXPECT_TRUE(std::any_of(keys.begin(), keys.end(),
                                [&](const std::string& digits) {
                                    return encrypted("the " + std::string(name) + " file",
                                                     digits) == ciphertext;
                                }))
            << "the " << name << " run's key was lost";
    }
    EXPECT_NE(std::find(keys.begin(), keys.end(), KEY_DIGITS), keys.end())
        << "the key both replaced was lost";
}

// A lock file that the run found there can be gone when it looks at it, as when the run that
// held it has just removed it: the run makes the lock file again and goes on. Here a leftover
// stands under the name, and the look at it finds no file.
TEST_F(NewKeys, ALockFileGoneWhenItIsLookedAtIsMadeAgain) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_FILE_SYSTEM_KINDS;
    }
    if (!hasCommand("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    writeFile(dir_ / "vorandel.masterkey.lock", "");
    fs::permissions(dir_ / "vorandel.masterkey.lock", fs::perms(0600));
    // The first open of the name is the exclusive creation that finds it taken; the second,
    // the look at what stands there.
    const RunResult result = runFailing("open,openat", "ENOENT", {"-crypt", "notes.txt", "-init"},
                                        "2", "vorandel.masterkey.lock");
    EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));
    EXPECT_FALSE(fs::exists(dir_ / "vorandel.masterkey.lock"));
}

// Where no second name can be made, the replaced key is copied into its backup; an interrupt
// once the new key has taken the key's name (strace sends it as the rename returns) ends the
// run, and the copy, complete and no longer the run's to remove, stays: the old key is kept.
TEST_F(NewKeys, AnInterruptAfterTheNewKeyIsInPlaceKeepsTheCopiedBackup) {
    if (!hasCommand("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    RunOptions interrupted;
    interrupted.wrapper = {"env",    "ASAN_OPTIONS=detect_leaks=0",
                           "strace", "-f",
                           "-e",     "quiet=all",
                           "-o",     "/dev/null",
                           "-e",     "trace=link,linkat,rename,renameat,renameat2",
                           "-e",     "inject=link,linkat:error=EPERM",
                           "-e",     "inject=rename,renameat,renameat2:signal=SIGINT:when=1"};
    const RunResult result = run({"-crypt", "notes.txt", "-init"}, interrupted);
    EXPECT_EQ(result.exitStatus, 128 + SIGINT);
    EXPECT_NE(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS))
        << "the new key did not take the key's name";
    ASSERT_TRUE(fs::exists(dir_ / "vorandel.masterkey.~1~")) << "the replaced key is lost";
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));
}

// A lock file that cannot be made is no lock another run holds: the reason on standard error
// is the system's own, and the key and the folder stay as they were.
TEST_F(NewKeys, ALockFileThatCannotBeMadeGivesTheSystemsReason) {
    const std::vector<std::string> before = dir_.entries();
    for (const char* error : {"ENOSPC", "EDQUOT", "EROFS", "EACCES"}) {
        SCOPED_TRACE(error);
        const RunResult result = runFailing("open,openat", error, {"-crypt", "notes.txt", "-init"},
                                            "", "vorandel.masterkey.lock");
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, KEY_NOT_CREATED);
        const int code = std::string(error) == "ENOSPC"   ? ENOSPC
                         : std::string(error) == "EDQUOT" ? EDQUOT
                         : std::string(error) == "EROFS"  ? EROFS
                                                          : EACCES;
        EXPECT_NE(result.errors.find(": " + systemReason(code) + "\n"), std::string::npos)
            << result.errors;
        EXPECT_EQ(result.errors.find("another run"), std::string::npos) << result.errors;
        EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
        EXPECT_EQ(dir_.entries(), before);
    }
}

// Under a umask that leaves the owner no permission (0777), the lock file is still one its
// owner can open, and one that a killed run left with no permission at all is mended: neither
// stops the user's next new key. Run as an ordinary user, whom the modes bind.
TEST_F(NewKeys, ALockFileUnderAUmaskThatForbidsEverythingStopsNoNewKey) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_FILE_SYSTEM_KINDS;
    }
    if (::geteuid() != 0 || !hasCommand("setpriv")) {
        GTEST_SKIP() << "acting as an ordinary user needs root and setpriv";
    }
    if (!otherUserCanReach(dir_.path()) || !otherUserCanReach(VORANDEL_EXECUTABLE)) {
        GTEST_SKIP() << "the ordinary user cannot reach the test's folder or the built program";
    }
    // The user's own folder, key and file.
    for (const fs::path& path : {dir_.path(), dir_ / "vorandel.masterkey", dir_ / "notes.txt"}) {
        ASSERT_EQ(::chown(path.c_str(), OTHER_USER, OTHER_GROUP), 0);
    }
    fs::permissions(dir_.path(), fs::perms(0700));
    RunOptions asUser;
    asUser.wrapper = AS_OTHER_USER;
    asUser.umask = 0777;
    // A lock file as a run killed while it held the lock under that umask left it.
    writeFile(dir_ / "vorandel.masterkey.lock", "");
    ASSERT_EQ(::chown((dir_ / "vorandel.masterkey.lock").c_str(), OTHER_USER, OTHER_GROUP), 0);
    fs::permissions(dir_ / "vorandel.masterkey.lock", fs::perms::none);
    RunResult result = run({"-crypt", "notes.txt", "-init"}, asUser);
    EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
    EXPECT_EQ(result.output, "");
    // A run killed while it holds the lock leaves it owner-only, whatever the umask.
    asUser.wrapper = injectingSyscalls("renameat,rename,renameat2",
                                       "renameat,rename,renameat2:signal=SIGKILL:when=1");
    asUser.wrapper.insert(asUser.wrapper.end(), AS_OTHER_USER.begin(), AS_OTHER_USER.end());
    result = run({"-crypt", "notes.txt", "-init"}, asUser);
    EXPECT_EQ(result.exitStatus, 128 + SIGKILL);
    ASSERT_TRUE(fs::exists(dir_ / "vorandel.masterkey.lock"));
    EXPECT_EQ(permissionBits(dir_ / "vorandel.masterkey.lock"), 0600u);
}

// A lock file that another machine made, as one that mounts this machine's folder does, is that
// machine's to give up: a run here never takes it for a leftover, though no one holds its flock
// and no process here has its number, when either its host name or its installation's id is
// another machine's. The run is still waiting when the test stops it; the lock file and the key
// are as they were.
TEST_F(NewKeys, AnotherMachinesLockFileIsNeverTakenForALeftover) {
    // No process has a number this high: kill() finds none.
    const LockMaker here = thisMachine("999999999");
    if (here.machine.empty()) {
        GTEST_SKIP() << "this system keeps no machine id";
    }
    const struct {
        std::string host;
        std::string machine;
    } otherMachines[] = {
        {here.host, "0123456789abcdef0123456789abcdef"},
        {"another-machine", here.machine},
        {"another-machine", "0123456789abcdef0123456789abcdef"},
    };
    const fs::path lockFile = dir_ / "vorandel.masterkey.lock";
    for (const auto& other : otherMachines) {
        SCOPED_TRACE(other.host + " " + other.machine);
        const std::string lines =
            writeLockFile(lockFile, {other.host, other.machine, here.boot, here.process});
        RunOptions bounded;
        bounded.wrapper = {"timeout", "3"};
        const RunResult result = run({"-crypt", "notes.txt", "-init"}, bounded);
        EXPECT_EQ(result.exitStatus, 124) << "the other machine's lock was taken for a leftover";
        EXPECT_TRUE(fs::exists(lockFile) && readFile(lockFile) == lines)
            << "the other machine's lock file was removed or changed";
        EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
        EXPECT_FALSE(fs::exists(dir_ / "vorandel.masterkey.~1~"));
    }
}

#endif  // !defined(_WIN32)

// A run of this user's that keeps the lock does not keep the next one waiting for ever: past
// the bound, the next ends with the key-create message, the key and its backups as they were.
TEST_F(NewKeys, ALockHeldTooLongEndsTheWaitingRun) {
    std::vector<std::string> before;
    RunResult result{};
    std::chrono::steady_clock::duration waited{};
    {
        const HeldFileLock lock(dir_ / "vorandel.masterkey.lock");
        ASSERT_TRUE(lock.held());
        before = dir_.entries();
        const auto start = std::chrono::steady_clock::now();
        result = run({"-crypt", "notes.txt", "-init"});
        waited = std::chrono::steady_clock::now() - start;
    }
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_GE(waited, 19s);
    EXPECT_LT(waited, 60s);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    EXPECT_EQ(dir_.entries(), before);
}

// A new key that waits for the lock, written and closed, is still a live run's file: a run
// that starts in the folder meanwhile, and sweeps it for stale temporary files, leaves it.
TEST_F(NewKeys, ANewKeyWaitingForTheLockIsNoStaleTemporaryFile) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_FILE_SYSTEM_KINDS;
    }
    writeFile(dir_ / "other.txt", "another file");
    std::optional<RunningVorandel> waiting;
    {
        const HeldFileLock lock(dir_ / "vorandel.masterkey.lock");
        ASSERT_TRUE(lock.held());
        waiting.emplace(dir_.path(), std::vector<std::string>{"-crypt", "notes.txt", "-init"});
        ASSERT_TRUE(waitForTemporaryFile(dir_.path()));
        // Past the age at which a temporary file that no run holds is stale.
        std::this_thread::sleep_for(12s);
        const RunResult sweeping = run({"-crypt", "other.txt"});
        EXPECT_EQ(sweeping.exitStatus, 0);
        EXPECT_EQ(temporaryFilesIn(dir_.path()).size(), 1u);
    }
    const RunResult result = waiting->wait();
    EXPECT_EQ(result.exitStatus, 0) << result.errors;
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));
    EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"),
              encrypted(NOTES, keyDigitsOf(readFile(dir_ / "vorandel.masterkey"))));
}

}  // namespace
}  // namespace vorandel::test
