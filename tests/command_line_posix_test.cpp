// End-to-end tests that need what only POSIX systems offer: file modes, links, resource
// limits, and strace to make a system call fail at one step of a run.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "command_line_fixture.h"
#include "platform/platform.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

unsigned permissions(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777u;
}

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

// An output is never readable by more people than its input: it takes the input's permission
// bits, less the umask, both ways.
TEST_F(CommandLine, OutputsKeepTheInputsPermissionsLessTheUmask) {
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
        EXPECT_EQ(permissions(dir_ / "notes.txt.vorandel"), encryptedMode);
        fs::permissions(dir_ / "notes.txt", fs::perms::owner_all);
        fs::remove(dir_ / "notes.txt");
        ASSERT_EQ(run({"-decrypt", "notes.txt.vorandel"}, options).exitStatus, 0);
        EXPECT_EQ(permissions(dir_ / "notes.txt"), encryptedMode & ~c.umask);
        EXPECT_EQ(readFile(dir_ / "notes.txt"), NOTES);
        fs::remove(dir_ / "notes.txt.vorandel");
    }
}

// A replacement is never readable by more people than the file it replaces, nor than its
// input less the umask, both ways; a key file's name makes an owner-only output.
TEST_F(CommandLine, AReplacementGetsNoPermissionTheReplacedFileLacked) {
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
        EXPECT_EQ(permissions(dir_ / "ciphertext"), c.expected);

        fs::permissions(dir_ / "notes.txt", fs::perms(c.inputMode));
        writeFile(dir_ / "notes.txt.vorandel", "older ciphertext");
        fs::permissions(dir_ / "notes.txt.vorandel", fs::perms(c.replacedMode));
        ASSERT_EQ(run({"-crypt", "notes.txt"}, options).exitStatus, 0);
        EXPECT_EQ(permissions(dir_ / "notes.txt.vorandel"), c.expected);
        for (const char* name : {"ciphertext", "ciphertext.vorandel", "notes.txt.vorandel"}) {
            fs::permissions(dir_ / name, fs::perms(0600));
            fs::remove(dir_ / name);
        }
        fs::permissions(dir_ / "notes.txt", fs::perms(0600));
    }
    writeFile(dir_ / "vorandel.masterkey.vorandel", encrypted(keyFileFor(OTHER_KEY_DIGITS)));
    fs::permissions(dir_ / "vorandel.masterkey.vorandel", fs::perms(0644));
    ASSERT_EQ(run({"-decrypt", "vorandel.masterkey.vorandel"}).exitStatus, 0);
    EXPECT_EQ(permissions(dir_ / "vorandel.masterkey"), 0600u);
    EXPECT_EQ(permissions(dir_ / "vorandel.masterkey.~1~"), 0600u);
    // A key under a backup's name that nothing stands under yet: owner-only all the same.
    writeFile(dir_ / "vorandel.masterkey.~7~.vorandel",
              encrypted(keyFileFor(OTHER_KEY_DIGITS), OTHER_KEY_DIGITS));
    fs::permissions(dir_ / "vorandel.masterkey.~7~.vorandel", fs::perms(0644));
    ASSERT_EQ(run({"-decrypt", "vorandel.masterkey.~7~.vorandel"}).exitStatus, 0);
    EXPECT_EQ(permissions(dir_ / "vorandel.masterkey.~7~"), 0600u);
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
TEST_F(CommandLine, APathAtTheLimitFitsItsTemporaryFile) {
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

// Copying a key that cannot be linked, under a stack far smaller than the usual 8 MiB: the
// copy's buffer is not on the stack, and a signal would find a stack of its own.
TEST_F(CommandLine, ANewKeyUnderASmallStackKeepsTheOldOne) {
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

// The key and its backups are readable by their owner alone, whatever the umask: even one
// that would leave the owner unable to read them.
TEST_F(CommandLine, KeyFilesAreOwnerOnlyWhateverTheUmask) {
    for (unsigned umask : {0777u, 0277u, 022u, 0u}) {
        SCOPED_TRACE(umask);
        RunOptions options;
        options.umask = static_cast<int>(umask);
        const RunResult result = run({"-crypt", "notes.txt", "-init"}, options);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(permissions(dir_ / "vorandel.masterkey"), 0600u);
        const std::string digits = readFile(dir_ / "vorandel.masterkey").substr(34, 32);
        fs::permissions(dir_ / "notes.txt.vorandel", fs::perms::owner_read);
        EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), encrypted(NOTES, digits));
        fs::remove(dir_ / "notes.txt.vorandel");
    }
    for (int number = 1; number <= 4; ++number) {
        EXPECT_EQ(permissions(dir_ / ("vorandel.masterkey.~" + std::to_string(number) + "~")),
                  0600u);
    }
}

// Runs that each make a new key at the same time: every ciphertext that a successful run
// wrote decrypts under the key file or one of its backups.
TEST_F(CommandLine, ParallelNewKeysAreAllKept) {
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
            keys.push_back(readFile(dir_ / name).substr(34, 32));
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
TEST_F(CommandLine, ASecondNewKeyWaitsForTheFirst) {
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
    for (int i = 0; i < 2000 && !fs::exists(dir_ / "vorandel.masterkey.~1~"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(dir_ / "vorandel.masterkey.~1~"));
    RunningVorandel second(dir_.path(), {"-crypt", "second", "-init"});
    EXPECT_EQ(first.wait().exitStatus, 0);
    EXPECT_EQ(second.wait().exitStatus, 0);
    auto digitsOf = [&](const std::string& name) { return readFile(dir_ / name).substr(34, 32); };
    EXPECT_EQ(digitsOf("vorandel.masterkey.~1~"), KEY_DIGITS);
    EXPECT_TRUE(readFile(dir_ / "first.vorandel") ==
                encrypted("the first file", digitsOf("vorandel.masterkey.~2~")))
        << "the first run's key was not kept as the second backup";
    EXPECT_TRUE(readFile(dir_ / "second.vorandel") ==
                encrypted("the second file", digitsOf("vorandel.masterkey")))
        << "the second run's key is not the key file";
}

// Where the old key cannot get a second name (no hard links on the file system), it is copied;
// a copy that cannot be written leaves no backup and keeps the old key in place.
TEST_F(CommandLine, WithoutHardLinksTheReplacedKeyIsCopied) {
    const Bytes oldKey = readFile(dir_ / "vorandel.masterkey");
    RunResult result = runFailing("link,linkat", "EPERM", {"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), oldKey);
    EXPECT_EQ(permissions(dir_ / "vorandel.masterkey.~1~"), 0600u);
    EXPECT_NE(readFile(dir_ / "vorandel.masterkey"), oldKey);

    fs::remove(dir_ / "notes.txt.vorandel");
    const Bytes currentKey = readFile(dir_ / "vorandel.masterkey");
    RunOptions options;
    options.wrapper = injectingSyscalls("link,linkat,write", "link,linkat:error=EPERM");
    // The first write is the new key's, the second the copy's.
    options.wrapper.insert(options.wrapper.end(), {"-e", "inject=write:error=ENOSPC:when=2"});
    result = run({"-crypt", "notes.txt", "-init"}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), currentKey);
    expectEntries({"notes.txt", "vorandel.masterkey", "vorandel.masterkey.~1~"});
}

// A new key interrupted at any step of putting it in place: the key file holds a whole key, and
// the old key is still there, under its own name or as a backup.
TEST_F(CommandLine, AnInterruptedNewKeyLosesNoKey) {
    const Bytes oldKey = readFile(dir_ / "vorandel.masterkey");
    for (const char* syscalls : {"link,linkat", "rename,renameat,renameat2", "fsync"}) {
        for (const char* signalName : {"SIGKILL", "SIGTERM"}) {
            SCOPED_TRACE(std::string(syscalls) + " " + signalName);
            RunOptions options;
            options.wrapper =
                injectingSyscalls(syscalls, std::string(syscalls) + ":signal=" + signalName);
            EXPECT_GT(run({"-crypt", "notes.txt", "-init"}, options).exitStatus, 128);
            const Bytes key = readFile(dir_ / "vorandel.masterkey");
            EXPECT_EQ(key.size(), 102u);
            bool oldKeyKept = key == oldKey;
            for (const std::string& name : dir_.entries()) {
                oldKeyKept = oldKeyKept || (name.find(".~") != std::string::npos &&
                                            readFile(dir_ / name) == oldKey);
            }
            EXPECT_TRUE(oldKeyKept);
            EXPECT_FALSE(fs::exists(dir_ / "notes.txt.vorandel"));
        }
    }
}

// A key that someone else may have chosen is refused before any data file is opened; one that
// others may only read is used, with a warning for the person at the terminal. Group bits
// count only where the group has someone in it besides the key's owner: nogroup has nobody,
// while root's group, as a user's private group, holds root alone.
TEST_F(CommandLine, AKeyFileOthersControlIsRefused) {
    const std::string NOT_PROTECTED = "Datoteka \"vorandel.masterkey\" nije zasticena!!!\n";
    const std::string READABLE_WARNING =
        "Upozorenje: datoteku \"vorandel.masterkey\" mogu citati i drugi korisnici "
        "(chmod 600 vorandel.masterkey)\n";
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
        EXPECT_EQ(result.errors, c.warned ? READABLE_WARNING : "");
        EXPECT_EQ(fs::exists(dir_ / "notes.txt.vorandel"), !c.refused);
        fs::remove(dir_ / "notes.txt.vorandel");
    }
    // -init replaces such a key, and keeps it.
    fs::permissions(key, fs::perms(0666));
    EXPECT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    EXPECT_EQ(permissions(key), 0600u);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));
    EXPECT_EQ(permissions(dir_ / "vorandel.masterkey.~1~"), 0600u) << "a kept key stays exposed";

    // Another user's key, such as one planted in a shared folder.
    fs::remove(dir_ / "notes.txt.vorandel");
    ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
    const RunResult result = run({"-crypt", "notes.txt"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, NOT_PROTECTED);
    EXPECT_FALSE(fs::exists(dir_ / "notes.txt.vorandel"));
}

// Whatever stands under the key file's name, the run ends at once with the malformed-key
// message: it never blocks on a pipe nor reads an endless device.
TEST_F(CommandLine, KeyFilesThatAreNoFilesAreRejectedAtOnce) {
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
TEST_F(CommandLine, AKeyFileThatCannotBeOpenedIsNotMissing) {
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

TEST_F(CommandLine, ALinkToTheInputIsRefusedAsAnOutput) {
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

// A reader of the messages that has gone away ends neither a failed nor a successful run.
TEST_F(CommandLine, AClosedStandardOutputDoesNotChangeTheExitStatus) {
    RunOptions options;
    options.brokenOutput = true;
    EXPECT_EQ(run({"-crypt", "missing.txt"}, options).exitStatus, 1);
    EXPECT_EQ(run({"-crypt"}, options).exitStatus, 1);
    EXPECT_EQ(run({"-crypt", "notes.txt"}, options).exitStatus, 0);
}

TEST_F(CommandLine, AFailingRandomSourceLeavesTheKeyFileAlone) {
    const RunResult result = runFailing("getrandom", "EIO", {"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, NO_RANDOM);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    expectEntries({"notes.txt", "vorandel.masterkey"});
}

TEST_F(CommandLine, AReadErrorIsNotTheEndOfTheFile) {
    // Reading a process's own memory at offset 0 fails with EIO.
    fs::create_symlink("/proc/self/mem", dir_ / "memory");
    writeFile(dir_ / "memory.vorandel", "older");
    RunResult result = run({"-crypt", "memory"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, READ_FAILED);
    EXPECT_EQ(readFile(dir_ / "memory.vorandel"), "older");

    result = run({"-decrypt", "/proc/self/mem"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, READ_FAILED);
    expectEntries({"memory", "memory.vorandel", "notes.txt", "vorandel.masterkey"});
}

TEST_F(CommandLine, AWriteErrorLeavesTheOlderOutputAsItWas) {
    const Bytes large = randomBytes(300 * 1024, 31);
    writeFile(dir_ / "large.bin", large);
    writeFile(dir_ / "large.bin.vorandel", "older ciphertext");
    RunOptions options;
    options.maxFileBytes = 100 * 1024;
    RunResult result = run({"-crypt", "large.bin"}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_EQ(readFile(dir_ / "large.bin.vorandel"), "older ciphertext");

    writeFile(dir_ / "large.bin.vorandel", encrypted(large));
    writeFile(dir_ / "large.bin", "older plaintext");
    result = run({"-decrypt", "large.bin.vorandel"}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_EQ(readFile(dir_ / "large.bin"), "older plaintext");

    // The 102-byte key file does not fit under a 50-byte limit either.
    options.maxFileBytes = 50;
    result = run({"-crypt", "notes.txt", "-init"}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    expectEntries({"large.bin", "large.bin.vorandel", "notes.txt", "vorandel.masterkey"});
}

TEST_F(CommandLine, AnOutputThatCannotBeCreatedNamesTheInput) {
    // Room for the standard streams and the input, none for the temporary output.
    RunOptions options;
    options.maxOpenFiles = 4;
    const RunResult result = run({"-crypt", "notes.txt"}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, openFailed("notes.txt"));
    expectEntries({"notes.txt", "vorandel.masterkey"});

    writeFile(dir_ / "x.txt.vorandel", encrypted(NOTES));
    const RunResult decryption = run({"-decrypt", "x.txt.vorandel"}, options);
    EXPECT_EQ(decryption.exitStatus, 1);
    EXPECT_EQ(decryption.output, openFailed("x.txt.vorandel"));
    EXPECT_FALSE(fs::exists(dir_ / "x.txt"));
}

// The folder's sync after the backup's name is made is what makes that name last: when it
// fails, the key is not replaced and the backup goes again.
TEST_F(CommandLine, ABackupWhoseNameCannotBeSyncedKeepsTheKey) {
    // The first fsync is the new key's data, the second the folder's after the link.
    const RunResult result = runFailing("fsync", "EIO", {"-crypt", "notes.txt", "-init"}, "2");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    expectEntries({"notes.txt", "vorandel.masterkey"});
}

TEST_F(CommandLine, AFailedSyncIsAWriteFailure) {
    writeFile(dir_ / "notes.txt.vorandel", "older ciphertext");
    RunResult result = runFailing("fsync", "EIO", {"-crypt", "notes.txt"}, "1");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), "older ciphertext");

    result = runFailing("fsync", "EIO", {"-crypt", "notes.txt", "-init"}, "1");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), "older ciphertext");
    expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey"});
}

// A large file is synced now and then while it is written. A failure there fails the run, even
// though the system reports a lost write to the first sync that asks and not to the last one.
TEST_F(CommandLine, ASyncThatFailsWhileTheFileIsWrittenFailsTheRun) {
    writeFile(dir_ / "big", randomBytes(66 * 1024 * 1024 + 5, 83));
    ASSERT_EQ(run({"-crypt", "big"}).exitStatus, 0);
    const Bytes olderCiphertext = readFile(dir_ / "big.vorandel");
    RunResult result = runFailing("fdatasync", "EIO", {"-crypt", "big"}, "1");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_TRUE(readFile(dir_ / "big.vorandel") == olderCiphertext);

    fs::remove(dir_ / "big");
    result = runFailing("fdatasync", "EIO", {"-decrypt", "big.vorandel"}, "1");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    expectEntries({"big.vorandel", "notes.txt", "vorandel.masterkey"});
}

TEST_F(CommandLine, AFailedRenameNamesTheInputAndKeepsTheOlderOutput) {
    const std::string renames = "rename,renameat,renameat2";
    writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
    writeFile(dir_ / "notes.txt", "older plaintext");
    RunResult result = runFailing(renames, "EXDEV", {"-decrypt", "notes.txt.vorandel"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, openFailed("notes.txt.vorandel"));
    EXPECT_EQ(readFile(dir_ / "notes.txt"), "older plaintext");

    result = runFailing(renames, "EXDEV", {"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey"});
}

// A key whose presence cannot be found out, for any reason but that there is none: -init
// keeps it, as a backup or by stopping, and never replaces a key it could not look at.
TEST_F(CommandLine, AKeyThatCannotBeLookedAtIsNeverReplacedWithoutABackup) {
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

// --version and --help exist to print their text: when it cannot be written, they fail.
TEST_F(CommandLine, VersionAndHelpFailWhenTheirTextCannotBeWritten) {
    RunOptions options;
    options.wrapper = {"sh", "-c", "exec \"$@\" > /dev/full", "sh"};
    for (const char* argument : {"--version", "--help"}) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(run({argument}, options).exitStatus, 1);
    }
    EXPECT_EQ(run({"--version"}).exitStatus, 0);
}

// A read or write failing in a worker ends the run as it would end a single pass. A chunk that
// reads short is read again by the single pass, which finds the rest of the file.
TEST_F(CommandLine, AFailureInAWorkerEndsTheRunAsASinglePassWould) {
    const Bytes large = randomBytes(9 * 1024 * 1024 + 5, 41);
    const Bytes ciphertext = encrypted(large);
    writeFile(dir_ / "large.bin", large);
    writeFile(dir_ / "large.bin.vorandel", "older ciphertext");
    RunResult result = runFailing("pread64", "EIO", {"-crypt", "large.bin"}, "1", "large.bin");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, READ_FAILED);
    EXPECT_EQ(readFile(dir_ / "large.bin.vorandel"), "older ciphertext");

    result = runFailing("pwrite64", "ENOSPC", {"-crypt", "large.bin"}, "1");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_EQ(readFile(dir_ / "large.bin.vorandel"), "older ciphertext");

    // Never an output with a hole: the chunk is read again, whole.
    result = runFailing("pread64", "retval=0", {"-crypt", "large.bin"}, "1", "large.bin");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(readFile(dir_ / "large.bin.vorandel") == ciphertext);

    writeFile(dir_ / "large.bin", "older plaintext");
    result = runFailing("pwrite64", "ENOSPC", {"-decrypt", "large.bin.vorandel"}, "1");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_EQ(readFile(dir_ / "large.bin"), "older plaintext");
    expectEntries({"large.bin", "large.bin.vorandel", "notes.txt", "vorandel.masterkey"});
}

}  // namespace
}  // namespace vorandel::test
