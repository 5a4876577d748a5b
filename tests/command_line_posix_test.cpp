// End-to-end tests that need what only POSIX systems offer: file modes, links, resource
// limits, and strace to make a system call fail at one step of a run.
#include <sys/stat.h>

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

unsigned currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

TEST_F(CommandLine, OutputsTakeTheUmaskAndTheKeyFileIsOwnerOnly) {
    EXPECT_EQ(run({"-crypt", "notes.txt"}).exitStatus, 0);
    EXPECT_EQ(permissions(dir_ / "notes.txt.vorandel"), 0666u & ~currentUmask());
    EXPECT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    EXPECT_EQ(permissions(dir_ / "vorandel.masterkey"), 0600u);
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

// A read or write failing in a worker ends the run as it would end a single pass.
TEST_F(CommandLine, AFailureInAWorkerEndsTheRunAsASinglePassWould) {
    if (platform::usableProcessorCount() < 2) {
        GTEST_SKIP() << "with one processor the program starts no worker to make fail";
    }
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

    writeFile(dir_ / "large.bin.vorandel", ciphertext);
    writeFile(dir_ / "large.bin", "older plaintext");
    result = runFailing("pwrite64", "ENOSPC", {"-decrypt", "large.bin.vorandel"}, "1");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_EQ(readFile(dir_ / "large.bin"), "older plaintext");
    expectEntries({"large.bin", "large.bin.vorandel", "notes.txt", "vorandel.masterkey"});
}

}  // namespace
}  // namespace vorandel::test
