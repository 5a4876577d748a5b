// End-to-end: one system call of a run fails, or the disk fills, or the user lacks a right,
// and the run reports it and leaves every file the user had as it was: the input, a file
// already standing under the output name, and the key file.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <map>
#include <tuple>

#include "support/files.h"
#include "support/keys.h"
#include "support/other_user.h"
#include "support/platform_side.h"
#include "support/program_runs.h"
#include "support/run_program.h"
#include "support/syscall_faults.h"
#include "support/syscall_log.h"
#include "support/test_disks.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

// Which close call, counted in the thread that makes it as strace counts them, closes the
// run's first temporary file. Found by a run under strace in a copy of `directory`, so that
// nothing here changes.
std::string closeOfTemporaryFile(const fs::path& directory,
                                 const std::vector<std::string>& arguments) {
    ScratchDirectory copy;
    for (const std::string& name : entriesOf(directory)) {
        fs::copy(directory / name, copy / name);
    }
    const TracedRun traced = traceRun(copy.path(), arguments, "openat,close");
    std::map<std::string, int> closesPerThread;
    std::string temporaryHandle;
    for (const Syscall& call : traced.calls) {
        if (call.name == "openat") {
            if (temporaryHandle.empty() && call.succeeded() && namesTemporaryFile(call)) {
                temporaryHandle = call.result;
            }
            continue;
        }
        const int number = ++closesPerThread[call.thread];
        if (!temporaryHandle.empty() && call.firstArgument() == temporaryHandle) {
            return std::to_string(number);
        }
    }
    ADD_FAILURE() << "no close of a temporary file";
    return "1";
}

struct FaultCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string syscalls;
    std::string error;
    std::string when;  // strace's; "temporary": the closing of the temporary output
    std::string path;  // only calls on this file fail; empty for every file
    std::string message;
};

// A file large enough for the program to share out among worker threads, and its ciphertext.
const Bytes& largePlaintext() {
    static const Bytes plaintext = randomBytes(9 * 1024 * 1024 + 5, 41);
    return plaintext;
}

const Bytes& largeCiphertext() {
    static const Bytes ciphertext = encryptedFile(keyFromDigits(KEY_DIGITS), largePlaintext());
    return ciphertext;
}

class FaultInjection : public ProgramRuns {
  protected:
    void SetUp() override {
        ProgramRuns::SetUp();
        // Several pieces each way, so that a later read or write is not the first one.
        const Bytes plaintext = randomBytes(300 * 1024 + 7, 3);
        writeFile(dir_ / "notes.bin", plaintext);
        writeFile(dir_ / "notes.bin.vorandel", "an older ciphertext");
        writeFile(dir_ / "secret.x.vorandel", encryptedFile(keyFromDigits(KEY_DIGITS), plaintext));
        writeFile(dir_ / "secret.x", "an older plaintext");
        writeFile(dir_ / "large.bin", largePlaintext());
        writeFile(dir_ / "large.bin.vorandel", "an older ciphertext");
        writeFile(dir_ / "large.x.vorandel", largeCiphertext());
        writeFile(dir_ / "large.x", "an older plaintext");
    }

    // Runs the case and checks that it failed as it should and changed no file at all.
    void expectCleanFailure(const std::vector<std::string>& arguments, const RunOptions& options,
                            const std::string& message) {
        const std::map<std::string, Bytes> before = contentsOf(dir_.path());
        const RunResult result = run(arguments, options);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, message);
        const std::map<std::string, Bytes> after = contentsOf(dir_.path());
        EXPECT_TRUE(after == before) << "a file changed, or one was added or removed";
    }
};

TEST_F(FaultInjection, EachFailingCallEndsTheRunWithItsMessageAndChangesNoFile) {
    const std::vector<std::string> encrypt = {"-crypt", "notes.bin"};
    const std::vector<std::string> decrypt = {"-decrypt", "secret.x.vorandel"};
    const std::vector<std::string> newKey = {"-crypt", "notes.bin", "-init"};
    const std::vector<std::string> encryptOnWorkers = {"-crypt", "large.bin"};
    const std::vector<std::string> decryptOnWorkers = {"-decrypt", "large.x.vorandel"};
    const std::string renames = "rename,renameat,renameat2";
    const FaultCase cases[] = {
        {"encryption, first write", encrypt, "write", "ENOSPC", "1", "", WRITE_FAILED},
        {"encryption, a later write", encrypt, "write", "ENOSPC", "2", "", WRITE_FAILED},
        {"encryption, closing the output", encrypt, "close", "EIO", "temporary", "", WRITE_FAILED},
        {"encryption, first read", encrypt, "read", "EIO", "1", "notes.bin", READ_FAILED},
        {"encryption, a later read", encrypt, "read", "EIO", "2", "notes.bin", READ_FAILED},
        {"decryption, first write", decrypt, "write", "ENOSPC", "1", "", WRITE_FAILED},
        {"decryption, a later write", decrypt, "write", "EDQUOT", "2", "", WRITE_FAILED},
        {"decryption, closing the output", decrypt, "close", "EIO", "temporary", "", WRITE_FAILED},
        {"decryption, first read", decrypt, "read", "EIO", "1", "secret.x.vorandel", READ_FAILED},
        {"decryption, a later read", decrypt, "read", "EIO", "3", "secret.x.vorandel", READ_FAILED},
        // A write that moves nothing (retval=0) must not pass for one that moved it all.
        {"encryption, first write moves nothing", encrypt, "write", "retval=0", "1", "",
         WRITE_FAILED},
        {"encryption, a later write moves nothing", encrypt, "write", "retval=0", "2", "",
         WRITE_FAILED},
        {"decryption, a later write moves nothing", decrypt, "write", "retval=0", "2", "",
         WRITE_FAILED},
        {"new key, its write moves nothing", newKey, "write", "retval=0", "1", "", KEY_NOT_CREATED},
        {"new key, writing it", newKey, "write", "ENOSPC", "1", "", KEY_NOT_CREATED},
        {"new key, closing it", newKey, "close", "EIO", "temporary", "", KEY_NOT_CREATED},
        {"new key, no random digits", newKey, "getrandom", "EIO", "", "", NO_RANDOM},
        {"encryption, syncing the output", encrypt, "fsync", "EIO", "1", "", WRITE_FAILED},
        {"new key, syncing it", newKey, "fsync", "EIO", "1", "", KEY_NOT_CREATED},
        // The second fsync is the folder's, after the old key's backup name is made: without
        // it that name may not last, so the key is not replaced and the backup goes again.
        {"new key, syncing its backup's name", newKey, "fsync", "EIO", "2", "", KEY_NOT_CREATED},
        {"decryption, renaming the output into place", decrypt, renames, "EXDEV", "", "",
         openFailed("secret.x.vorandel")},
        {"new key, renaming it into place", newKey, renames, "EXDEV", "", "", KEY_NOT_CREATED},
        // A read or write failing in a worker ends the run as it would end a single pass.
        {"workers, a read", encryptOnWorkers, "pread64", "EIO", "1", "large.bin", READ_FAILED},
        {"workers, a write", encryptOnWorkers, "pwrite64", "ENOSPC", "1", "", WRITE_FAILED},
        {"workers, a write of a decryption", decryptOnWorkers, "pwrite64", "ENOSPC", "1", "",
         WRITE_FAILED},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string when =
            c.when == "temporary" ? closeOfTemporaryFile(dir_.path(), c.arguments) : c.when;
        RunOptions options;
        options.wrapper = failingSyscalls(c.syscalls, c.error, when, c.path);
        expectCleanFailure(c.arguments, options, c.message);
    }
}

// Limits that the system puts on a run: a file size that writes may not pass, and no file
// descriptor left for the temporary output. The run ends with its message, no file changed.
TEST_F(FaultInjection, EachLimitARunMeetsEndsItWithItsMessageAndChangesNoFile) {
    const std::vector<std::string> encrypt = {"-crypt", "notes.bin"};
    const std::vector<std::string> decrypt = {"-decrypt", "secret.x.vorandel"};
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        long maxFileBytes;
        long maxOpenFiles;
        std::string message;
    } cases[] = {
        {"encryption past the size limit", encrypt, 100 * 1024, -1, WRITE_FAILED},
        {"decryption past the size limit", decrypt, 100 * 1024, -1, WRITE_FAILED},
        // The 102-byte key file does not fit under a 50-byte limit either.
        {"a new key past the size limit",
         {"-crypt", "notes.bin", "-init"},
         50,
         -1,
         KEY_NOT_CREATED},
        // Room for the standard streams and the input, none for the temporary output.
        {"encryption without a descriptor for the output", encrypt, -1, 4, openFailed("notes.bin")},
        {"decryption without a descriptor for the output", decrypt, -1, 4,
         openFailed("secret.x.vorandel")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.maxFileBytes = c.maxFileBytes;
        options.maxOpenFiles = c.maxOpenFiles;
        expectCleanFailure(c.arguments, options, c.message);
    }
}

// A run short of descriptors, for the output's folder (4) or for its temporary file (5), ends
// with the system's reason after the output's path on standard error, at once: a temporary
// file that cannot be made for any reason but its name being taken is not tried again.
TEST_F(FaultInjection, AnOutputThatCannotBeMadeGivesTheSystemsReason) {
    for (const long maxOpenFiles : {4L, 5L}) {
        for (const auto& [arguments, output] :
             {std::pair<std::vector<std::string>, std::string>{{"-crypt", "notes.bin"},
                                                               "notes.bin.vorandel"},
              std::pair<std::vector<std::string>, std::string>{{"-decrypt", "secret.x.vorandel"},
                                                               "secret.x"}}) {
            SCOPED_TRACE(arguments[0] + " with " + std::to_string(maxOpenFiles) + " descriptors");
            RunOptions options;
            options.maxOpenFiles = maxOpenFiles;
            const RunResult result = runVorandel(dir_.path(), arguments, options);
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_EQ(result.output, openFailed(arguments[1]));
            EXPECT_EQ(result.errors, "vorandel: " + output + ": " + systemReason(EMFILE) + "\n");
        }
    }
}

// Reading a process's own memory at offset 0 fails with EIO: a read error, not the end of the
// file, whether the input is reached through a link or named as it is.
TEST_F(FaultInjection, AReadErrorIsNotTheEndOfTheFile) {
    fs::create_symlink("/proc/self/mem", dir_ / "memory");
    writeFile(dir_ / "memory.vorandel", "an older ciphertext");
    expectCleanFailure({"-crypt", "memory"}, {}, READ_FAILED);
    expectCleanFailure({"-decrypt", "/proc/self/mem"}, {}, READ_FAILED);
}

// A bad block in the input (a preloaded library makes it so): the read that reaches it moves
// the bytes before it, fewer than asked, and the next one fails with EIO. That is a read
// failure, never the end of the file, in the single pass, in the single pass after the
// workers, and inside a worker's chunk, encrypting and decrypting; so it is where the first
// read at the block finds the end of the file, before the size the file has, and the read
// that makes sure of it fails. The system's reason goes to standard error each time.
TEST_F(FaultInjection, AReadThatStopsShortAndThenFailsIsAReadFailure) {
#if !defined(VORANDEL_FAILING_READS_LIBRARY)
    GTEST_SKIP() << "a static cross build takes no preloaded library";
#else
    constexpr std::uint64_t MIB = 1024 * 1024;
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        std::uint64_t badOffset;  // not on a piece's or a chunk's bound
        bool endsFirst = false;   // the first read at the block finds the end of the file
    } cases[] = {
        {"encryption, single pass", {"-crypt", "notes.bin"}, "notes.bin", 200 * 1024 + 3},
        {"decryption, single pass",
         {"-decrypt", "secret.x.vorandel"},
         "secret.x.vorandel",
         200 * 1024 + 3},
        // 9 MiB: four chunks of 2 MiB go to the workers, the last 1 MiB to the single pass.
        {"encryption, a worker's chunk", {"-crypt", "large.bin"}, "large.bin", 3 * MIB + 1000},
        {"decryption, a worker's chunk",
         {"-decrypt", "large.x.vorandel"},
         "large.x.vorandel",
         5 * MIB + 1000},
        {"encryption, single pass after the workers",
         {"-crypt", "large.bin"},
         "large.bin",
         8 * MIB + 200 * 1024 + 3},
        {"decryption, single pass after the workers",
         {"-decrypt", "large.x.vorandel"},
         "large.x.vorandel",
         8 * MIB + 200 * 1024 + 3},
        {"encryption, an end before the size",
         {"-crypt", "notes.bin"},
         "notes.bin",
         200 * 1024 + 3,
         true},
        {"decryption, an end before the size",
         {"-decrypt", "secret.x.vorandel"},
         "secret.x.vorandel",
         200 * 1024 + 3,
         true},
        {"a worker's chunk, an end before the size",
         {"-crypt", "large.bin"},
         "large.bin",
         3 * MIB + 1000,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.wrapper = {"env", "LD_PRELOAD=" VORANDEL_FAILING_READS_LIBRARY,
                           "ASAN_OPTIONS=verify_asan_link_order=0",
                           "VORANDEL_BAD_BLOCK=" + c.input + ":" + std::to_string(c.badOffset)};
        if (c.endsFirst) {
            options.wrapper.push_back("VORANDEL_BAD_BLOCK_ENDS_FIRST=1");
        }
        const std::map<std::string, Bytes> before = contentsOf(dir_.path());
        const RunResult result = run(c.arguments, options);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, READ_FAILED);
        EXPECT_EQ(result.errors, "vorandel: " + c.input + ": " + systemReason(EIO) + "\n");
        EXPECT_TRUE(contentsOf(dir_.path()) == before) << "a file changed, or one was added";
    }
#endif
}

// A chunk that reads short in a worker is read again by the single pass, which finds the rest
// of the file: never an output with a hole.
TEST_F(FaultInjection, AChunkThatReadsShortInAWorkerIsReadAgainWhole) {
    const RunResult result =
        runFailing("pread64", "retval=0", {"-crypt", "large.bin"}, "1", "large.bin");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(readFile(dir_ / "large.bin.vorandel") == largeCiphertext());
}

// A large file is synced now and then while it is written. A failure there fails the run, even
// though the system reports a lost write to the first sync that asks and not to the last one.
TEST_F(FaultInjection, ASyncThatFailsWhileTheFileIsWrittenFailsTheRun) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_WRITEBACK_RANGES;
    }
    writeFile(dir_ / "big", randomBytes(66 * 1024 * 1024 + 5, 83));
    ASSERT_EQ(run({"-crypt", "big"}).exitStatus, 0);
    RunOptions options;
    options.wrapper = failingSyscalls("fdatasync", "EIO", "1");
    expectCleanFailure({"-crypt", "big"}, options, WRITE_FAILED);
    fs::remove(dir_ / "big");
    expectCleanFailure({"-decrypt", "big.vorandel"}, options, WRITE_FAILED);
}

// The system's reason for each kind of failure goes to standard error, with the path it was
// about: the input for a read, the output (not its temporary file) for a write, a sync or a
// rename, the key file for the key.
TEST_F(FaultInjection, TheSystemsReasonGoesToStandardErrorWithThePath) {
    const std::vector<std::string> encrypt = {"-crypt", "notes.bin"};
    const std::vector<std::string> decrypt = {"-decrypt", "secret.x.vorandel"};
    const std::vector<std::string> newKey = {"-crypt", "notes.bin", "-init"};
    const struct {
        std::vector<std::string> arguments;
        std::string syscalls;
        std::string error;
        std::string path;  // only calls on this file fail
        std::string message;
        std::string reasonPath;
        int code;
    } cases[] = {
        {encrypt, "read", "EIO", "notes.bin", READ_FAILED, "notes.bin", EIO},
        {encrypt, "write", "ENOSPC", "", WRITE_FAILED, "notes.bin.vorandel", ENOSPC},
        {decrypt, "fsync", "EIO", "", WRITE_FAILED, "secret.x", EIO},
        {decrypt, "rename,renameat,renameat2", "EXDEV", "", openFailed("secret.x.vorandel"),
         "secret.x", EXDEV},
        {encrypt, "openat", "EACCES", "vorandel.masterkey", openFailed("vorandel.masterkey"),
         "vorandel.masterkey", EACCES},
        {newKey, "write", "EDQUOT", "", KEY_NOT_CREATED, "vorandel.masterkey", EDQUOT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.syscalls + " " + c.error);
        RunOptions options;
        options.wrapper = failingSyscalls(c.syscalls, c.error, "1", c.path);
        const RunResult result = runVorandel(dir_.path(), c.arguments, options);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, c.message);
        EXPECT_EQ(result.errors, "vorandel: " + c.reasonPath + ": " + systemReason(c.code) + "\n");
    }
}

// Writes that move less than they were given, as a system may make them (a preloaded shim
// halves every write to a regular file here): the run goes on from where each one stopped, in
// the single pass and at the workers' offsets, and the output is whole.
TEST_F(FaultInjection, ShortWritesGoOnWhereTheyStopped) {
#if !defined(VORANDEL_SHORT_WRITES_LIBRARY)
    GTEST_SKIP() << "a static cross build takes no preloaded library";
#else
    RunOptions options;
    options.wrapper = {"env", "LD_PRELOAD=" VORANDEL_SHORT_WRITES_LIBRARY,
                       "ASAN_OPTIONS=verify_asan_link_order=0"};
    for (const auto& [arguments, output, expected] :
         {std::tuple<std::vector<std::string>, std::string, Bytes>{
              {"-crypt", "large.bin"}, "large.bin.vorandel", largeCiphertext()},
          {{"-decrypt", "secret.x.vorandel"}, "secret.x", readFile(dir_ / "notes.bin")},
          {{"-crypt", "notes.bin", "-init"}, "", ""}}) {
        SCOPED_TRACE(arguments[1]);
        const RunResult result = runVorandel(dir_.path(), arguments, options);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, "");
        if (!output.empty()) {
            EXPECT_TRUE(readFile(dir_ / output) == expected);
        }
    }
    // The new key is whole, and the file encrypted under it.
    const std::string digits = keyDigitsOf(readFile(dir_ / "vorandel.masterkey"));
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(digits));
    EXPECT_TRUE(readFile(dir_ / "notes.bin.vorandel") ==
                encryptedFile(keyFromDigits(digits), readFile(dir_ / "notes.bin")));
#endif
}

// Whichever write of a run fails (a preloaded library fails the n-th write to a regular file),
// the run ends with the write failure and changes no file: the workers' positional writes, the
// single pass's, and the last 1 to 15 bytes that a decryption writes once it has stripped the
// padding. A run whose writes all come before the n-th writes its output whole.
TEST_F(FaultInjection, WhicheverWriteFailsTheRunFailsAndChangesNoFile) {
#if !defined(VORANDEL_FAILING_WRITES_LIBRARY)
    GTEST_SKIP() << "a static cross build takes no preloaded library";
#else
    const Bytes plaintext = readFile(dir_ / "notes.bin");
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string output;
        Bytes expected;
    } cases[] = {
        // 300 KiB and 7 bytes: three pieces, and a decryption's last write of 7 bytes.
        {"encryption, single pass",
         {"-crypt", "notes.bin"},
         "notes.bin.vorandel",
         encrypted(plaintext)},
        {"decryption, single pass", {"-decrypt", "secret.x.vorandel"}, "secret.x", plaintext},
        // 9 MiB and 5 bytes: four chunks on the workers, then the single pass.
        {"encryption, workers", {"-crypt", "large.bin"}, "large.bin.vorandel", largeCiphertext()},
        {"decryption, workers", {"-decrypt", "large.x.vorandel"}, "large.x", largePlaintext()},
    };
    for (const auto& c : cases) {
        for (int failing = 1;; ++failing) {
            SCOPED_TRACE(std::string(c.name) + ", write " + std::to_string(failing) + " fails");
            ASSERT_LT(failing, 100) << "the run never got past the write that failed";
            RunOptions options;
            options.wrapper = {"env", "LD_PRELOAD=" VORANDEL_FAILING_WRITES_LIBRARY,
                               "ASAN_OPTIONS=verify_asan_link_order=0",
                               "VORANDEL_FAILING_WRITE=" + std::to_string(failing)};
            const std::map<std::string, Bytes> before = contentsOf(dir_.path());
            const RunResult result = run(c.arguments, options);
            if (result.exitStatus == 0 && failing > 1) {
                // Every write came before the one that would have failed.
                EXPECT_TRUE(readFile(dir_ / c.output) == c.expected);
                break;
            }
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_EQ(result.output, WRITE_FAILED);
            EXPECT_EQ(result.errors, "vorandel: " + c.output + ": " + systemReason(ENOSPC) + "\n");
            EXPECT_TRUE(contentsOf(dir_.path()) == before) << "a file changed, or one was added";
        }
    }
#endif
}

// A read that stops short in the middle of a piece or of a worker's chunk and gives the rest
// when asked again (a preloaded library makes it so): the run goes on from the very byte where
// it stopped, encrypting and decrypting, in the single pass, in a worker's chunk and in the
// single pass after the workers. So it does where the read that asks for the rest first finds
// the end of the file, before the size the file has, and the next one the rest: a worker
// leaves its chunk to the single pass, which asks once more.
TEST_F(FaultInjection, AReadThatStopsShortMidPieceGoesOnFromWhereItStopped) {
#if !defined(VORANDEL_SPLIT_READS_LIBRARY)
    GTEST_SKIP() << "a static cross build takes no preloaded library";
#else
    constexpr std::uint64_t MIB = 1024 * 1024;
    const Bytes plaintext = readFile(dir_ / "notes.bin");
    const std::vector<std::string> encrypt = {"-crypt", "notes.bin"};
    const std::vector<std::string> decrypt = {"-decrypt", "secret.x.vorandel"};
    const std::vector<std::string> encryptOnWorkers = {"-crypt", "large.bin"};
    const std::vector<std::string> decryptOnWorkers = {"-decrypt", "large.x.vorandel"};
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::uint64_t stop;  // not on a piece's, a chunk's or a block's bound
        std::string output;
        Bytes expected;
    } cases[] = {
        {"encryption, single pass", encrypt, 200 * 1024 + 3, "notes.bin.vorandel",
         encrypted(plaintext)},
        {"decryption, single pass", decrypt, 200 * 1024 + 3, "secret.x", plaintext},
        {"encryption, a worker's chunk", encryptOnWorkers, 3 * MIB + 1000, "large.bin.vorandel",
         largeCiphertext()},
        {"decryption, a worker's chunk", decryptOnWorkers, 5 * MIB + 1000, "large.x",
         largePlaintext()},
        {"encryption, single pass after the workers", encryptOnWorkers, 8 * MIB + 200 * 1024 + 3,
         "large.bin.vorandel", largeCiphertext()},
        {"decryption, single pass after the workers", decryptOnWorkers, 8 * MIB + 200 * 1024 + 3,
         "large.x", largePlaintext()},
    };
    for (const bool endFirst : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (endFirst ? ", the end found first" : ""));
            RunOptions options;
            options.wrapper = {
                "env", "LD_PRELOAD=" VORANDEL_SPLIT_READS_LIBRARY,
                "ASAN_OPTIONS=verify_asan_link_order=0",
                "VORANDEL_SPLIT_READS=" + c.arguments[1] + ":" + std::to_string(c.stop)};
            if (endFirst) {
                options.wrapper.push_back("VORANDEL_SPLIT_READS_END_FIRST=1");
            }
            // Nothing under the output's name: no file to compare it with, or to keep.
            fs::remove(dir_ / c.output);
            const RunResult result = run(c.arguments, options);
            EXPECT_EQ(result.exitStatus, 0);
            EXPECT_EQ(result.output, "");
            EXPECT_EQ(result.errors, "");
            EXPECT_TRUE(readFile(dir_ / c.output) == c.expected);
        }
    }
#endif
}

// Whether the file that a decryption replaces holds the same bytes as its output is found by
// reading both, a buffer at a time. A read of either that stops short in the middle of a
// buffer and gives the rest after (a preloaded library) is read on: the same bytes are
// replaced without a backup, and bytes that differ past the stop are kept, where both stop at
// the same byte too. Nor is a read that finds the end before the size both files have a proof
// that they agree: bytes that differ after it are kept.
TEST_F(FaultInjection, TheComparisonWithAReplacedFileReadsOnPastAShortRead) {
#if !defined(VORANDEL_SPLIT_READS_LIBRARY)
    GTEST_SKIP() << "a static cross build takes no preloaded library";
#else
    // In the second of the buffers compared, and short of a block's bound.
    constexpr std::uint64_t STOP = 70000;
    const Bytes plaintext = readFile(dir_ / "notes.bin");
    Bytes editedPastTheStop = plaintext;
    editedPastTheStop[STOP + 10] ^= 1;
    const struct {
        const char* name;
        std::string shortened;  // as the library names files: "vorandel-*", the output
        bool endFirst;
        Bytes replaced;
        bool kept;
    } cases[] = {
        {"the same bytes, the replaced file read short", "secret.x", false, plaintext, false},
        {"the same bytes, the output read short", "vorandel-*", false, plaintext, false},
        {"other bytes past the stop, both read short there", "secret.x,vorandel-*", false,
         editedPastTheStop, true},
        {"other bytes past the end both found early", "secret.x,vorandel-*", true,
         editedPastTheStop, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "secret.x", c.replaced);
        RunOptions options;
        options.wrapper = {"env", "LD_PRELOAD=" VORANDEL_SPLIT_READS_LIBRARY,
                           "ASAN_OPTIONS=verify_asan_link_order=0",
                           "VORANDEL_SPLIT_READS=" + c.shortened + ":" + std::to_string(STOP)};
        if (c.endFirst) {
            options.wrapper.push_back("VORANDEL_SPLIT_READS_END_FIRST=1");
        }
        const RunResult result = run({"-decrypt", "secret.x.vorandel"}, options);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, c.kept ? notices::keptReplaced("secret.x", "secret.x.~1~") : "");
        EXPECT_TRUE(readFile(dir_ / "secret.x") == plaintext);
        EXPECT_EQ(fs::exists(dir_ / "secret.x.~1~"), c.kept);
        if (fs::exists(dir_ / "secret.x.~1~")) {
            EXPECT_TRUE(readFile(dir_ / "secret.x.~1~") == c.replaced);
            fs::remove(dir_ / "secret.x.~1~");
        }
    }
#endif
}

// The workers' positional writes: one that moves nothing, the first or a later one, fails the
// run and leaves the older output.
TEST_F(FaultInjection, APositionalWriteThatMovesNothingIsAFailure) {
    for (const char* when : {"1", "3"}) {
        SCOPED_TRACE(when);
        RunOptions options;
        options.wrapper = failingSyscalls("pwrite64", "retval=0", when);
        expectCleanFailure({"-crypt", "large.bin"}, options, WRITE_FAILED);
    }
}

// A read or write that a signal interrupts before it moves a byte is tried again: it is no
// failure, and the run writes what it always writes.
TEST_F(FaultInjection, InterruptedCallsAreRepeated) {
    const std::vector<std::string> encrypt = {"-crypt", "notes.bin"};
    const std::vector<std::string> decrypt = {"-decrypt", "secret.x.vorandel"};
    const struct {
        const char* syscalls;
        std::vector<std::string> arguments;
        std::string path;  // only calls on this file; the loader's reads must not fail
    } cases[] = {
        {"read", encrypt, "notes.bin"},
        {"write,pwrite64", encrypt, ""},
        {"read", decrypt, "secret.x.vorandel"},
        {"write,pwrite64", decrypt, ""},
        {"getrandom,write", {"-crypt", "notes.bin", "-init"}, ""},
    };
    const Bytes plaintext = readFile(dir_ / "notes.bin");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.syscalls) + " " + c.arguments[0]);
        RunOptions options;
        options.wrapper = failingSyscalls(c.syscalls, "EINTR", "1", c.path);
        const RunResult result = runVorandel(dir_.path(), c.arguments, options);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, "");
        if (c.arguments[0] == "-decrypt") {
            EXPECT_TRUE(readFile(dir_ / "secret.x") == plaintext);
        } else {
            const std::string digits = keyDigitsOf(readFile(dir_ / "vorandel.masterkey"));
            EXPECT_TRUE(readFile(dir_ / "notes.bin.vorandel") ==
                        encryptedFile(keyFromDigits(digits), plaintext));
        }
    }
}

// A small file system of its own, mounted for the test: the input fits, its output does not.
TEST_F(FaultInjection, AFullDiskIsAWriteFailureThatLeavesNothingBehind) {
    SmallFileSystem disk(dir_ / "disk", "256k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "this machine does not let the test mount a tmpfs (it needs root)";
    }
    const fs::path folder = dir_ / "disk";
    const Bytes plaintext = randomBytes(160 * 1024, 8);
    writeKeyFile(folder / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
    writeFile(folder / "big.bin", plaintext);
    writeFile(folder / "big.bin.vorandel", "an older ciphertext");
    const std::map<std::string, Bytes> before = contentsOf(folder);

    RunResult result = runVorandel(folder, {"-crypt", "big.bin"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_TRUE(contentsOf(folder) == before);

    // Decryption too: the ciphertext in the small disk, the plaintext it needs does not fit.
    fs::remove(folder / "big.bin");
    fs::remove(folder / "big.bin.vorandel");
    writeFile(folder / "big.bin.vorandel", encryptedFile(keyFromDigits(KEY_DIGITS), plaintext));
    writeFile(folder / "big.bin", "an older plaintext");
    const std::map<std::string, Bytes> beforeDecryption = contentsOf(folder);
    result = runVorandel(folder, {"-decrypt", "big.bin.vorandel"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_TRUE(contentsOf(folder) == beforeDecryption);
}

// The temporary output lies beside its target: a target on another file system than the
// current folder is written there, where the rename can put it in place.
TEST_F(FaultInjection, ATargetOnAnotherFileSystemIsWrittenInPlace) {
    SmallFileSystem disk(dir_ / "disk", "1m");
    if (!disk.mounted()) {
        GTEST_SKIP() << "this machine does not let the test mount a tmpfs (it needs root)";
    }
    const Bytes plaintext = randomBytes(100 * 1024 + 3, 9);
    writeFile(dir_ / "disk/a.bin", plaintext);
    RunResult result = runVorandel(dir_.path(), {"-crypt", "disk/a.bin"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    fs::remove(dir_ / "disk/a.bin");
    result = runVorandel(dir_.path(), {"-decrypt", "disk/a.bin.vorandel"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_TRUE(readFile(dir_ / "disk/a.bin") == plaintext);
    EXPECT_EQ(entriesOf(dir_ / "disk"), (std::vector<std::string>{"a.bin", "a.bin.vorandel"}));
}

// CI runs as root, who may write anywhere; an ordinary user may not write this folder.
TEST_F(FaultInjection, AFolderTheUserCannotWriteGivesTheOpenFailureAndChangesNothing) {
    if (::geteuid() != 0 || !hasCommand("setpriv")) {
        GTEST_SKIP() << "switching to an unprivileged user needs root and setpriv";
    }
    fs::permissions(dir_.path(), fs::perms(0755));
    for (const std::string& name : entriesOf(dir_.path())) {
        fs::permissions(dir_ / name, fs::perms(0644));
    }
    if (!otherUserCanReach(dir_.path()) || !otherUserCanReach(VORANDEL_EXECUTABLE)) {
        GTEST_SKIP() << "the unprivileged user cannot reach the test's folder or the built "
                        "program: a folder above them lets no one else through";
    }
    RunOptions options;
    options.wrapper = AS_OTHER_USER;
    expectCleanFailure({"-crypt", "notes.bin"}, options, openFailed("notes.bin"));
    expectCleanFailure({"-decrypt", "secret.x.vorandel"}, options, openFailed("secret.x.vorandel"));
    expectCleanFailure({"-crypt", "notes.bin", "-init"}, options, KEY_NOT_CREATED);

    // A target in a folder the user may write is written there, from a folder the user may
    // not write: nothing is made in the current folder.
    fs::create_directory(dir_ / "mine");
    ASSERT_EQ(::chown((dir_ / "mine").c_str(), 65534, 65534), 0);
    writeFile(dir_ / "mine/notes.bin", "a few bytes");
    ASSERT_EQ(::chown((dir_ / "mine/notes.bin").c_str(), 65534, 65534), 0);
    const RunResult result = runVorandel(dir_.path(), {"-crypt", "mine/notes.bin"}, options);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(entriesOf(dir_ / "mine"),
              (std::vector<std::string>{"notes.bin", "notes.bin.vorandel"}));
}

}  // namespace
}  // namespace vorandel::test
