// End-to-end: the outputs. Where they go and under which names, with which permissions and
// times, and what a ciphertext that the program did not write gives.
#if !defined(_WIN32)
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>

#include "support/program_runs.h"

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
