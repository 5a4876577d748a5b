// End-to-end: one system call of a run fails, or the disk fills, or the user lacks a right,
// and the run reports it and leaves every file the user had as it was: the input, a file
// already standing under the output name, and the key file.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <map>
#include <regex>
#include <tuple>

#include "command_line_fixture.h"
#include "filecrypt/chunk_workers.h"
#include "support/test_support.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

// Every file of a folder with its contents.
std::map<std::string, Bytes> snapshot(const fs::path& directory) {
    std::map<std::string, Bytes> files;
    for (const std::string& name : entriesOf(directory)) {
        files[name] = readFile(directory / name);
    }
    return files;
}

// Which close call, counted in the thread that makes it as strace counts them, closes the
// run's first temporary file. Found by a run under strace in a copy of `directory`, so that
// nothing here changes.
std::string closeOfTemporaryFile(const fs::path& directory,
                                 const std::vector<std::string>& arguments) {
    ScratchDirectory copy;
    ScratchDirectory logFolder;
    for (const std::string& name : entriesOf(directory)) {
        fs::copy(directory / name, copy / name);
    }
    const fs::path log = logFolder / "trace.txt";
    RunOptions options;
    options.wrapper = {
        "env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-o", log.string(),
        "-e",  "trace=openat,close"};
    runVorandel(copy.path(), arguments, options);

    // Lines such as: 4242 openat(AT_FDCWD, "vorandel-0123456789abcdef.tmp", ...) = 4
    const std::regex call(R"((\d+) +(openat|close)\((.*)\) += (-?\d+))");
    const std::regex temporaryName(R"("(.*/)?vorandel-[0-9a-f]{16}\.tmp")");
    std::map<std::string, int> closesPerThread;
    std::string temporaryHandle;
    std::ifstream in(log);
    for (std::string text; std::getline(in, text);) {
        std::smatch match;
        if (!std::regex_match(text, match, call)) {
            continue;
        }
        if (match[2] == "openat") {
            if (temporaryHandle.empty() && std::regex_search(match[3].str(), temporaryName)) {
                temporaryHandle = match[4];
            }
            continue;
        }
        const int number = ++closesPerThread[match[1]];
        if (!temporaryHandle.empty() && match[3] == temporaryHandle) {
            return std::to_string(number);
        }
    }
    ADD_FAILURE() << "no close of a temporary file in " << log;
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

class FaultInjection : public ::testing::Test {
  protected:
    void SetUp() override {
        // Several pieces each way, so that a later read or write is not the first one.
        const Bytes plaintext = randomBytes(300 * 1024 + 7, 3);
        writeKeyFile(dir_ / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
        writeFile(dir_ / "notes.bin", plaintext);
        writeFile(dir_ / "notes.bin.vorandel", "an older ciphertext");
        writeFile(dir_ / "secret.x.vorandel", encryptedFile(keyFromDigits(KEY_DIGITS), plaintext));
        writeFile(dir_ / "secret.x", "an older plaintext");
    }

    // Runs the case and checks that it failed as it should and changed no file at all.
    void expectCleanFailure(const std::vector<std::string>& arguments, const RunOptions& options,
                            const std::string& message) {
        const std::map<std::string, Bytes> before = snapshot(dir_.path());
        const RunResult result = runVorandel(dir_.path(), arguments, options);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, message);
        const std::map<std::string, Bytes> after = snapshot(dir_.path());
        EXPECT_TRUE(after == before) << "a file changed, or one was added or removed";
    }

    ScratchDirectory dir_;
};

// While it lives, files of this process cannot grow past `bytes`: a write past that fails
// (SIGXFSZ is ignored, as the program ignores it).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(std::uint64_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

// However the workers' reads and the writes interleave, what is reported is what a single
// pass would meet first: here the input ends at chunk 10 (it is shorter than the size it is
// said to have), and writes fail from a size limit on. A write that fails before chunk 10 is
// the failure; otherwise the workers' share ends before the chunk that read short, all of it
// written, and the sequential pass would take over from there.
TEST(ChunkWorkers, WhatASinglePassMeetsFirstIsWhatTheyReport) {
    constexpr std::size_t CHUNK = 4096;
    ScratchDirectory dir;
    writeFile(dir / "input.bin", randomBytes(10 * CHUNK, 12));
    const SubkeyTable subkeys = contextFor(keyFromDigits(KEY_DIGITS)).subkeys;
    const BulkTransform transform(subkeys, ENCRYPT, BulkVariant::Portable);
    const struct {
        std::uint64_t limit;
        FileStatus status;
        std::uint64_t doneBytes;
    } cases[] = {
        {5 * CHUNK, FileStatus::WriteFailed, 0},
        {9 * CHUNK, FileStatus::WriteFailed, 0},
        {11 * CHUNK, FileStatus::Done, 10 * CHUNK},
        {64 * CHUNK, FileStatus::Done, 10 * CHUNK},
    };
    const std::pair<unsigned, unsigned> shapes[] = {{1, 1}, {2, 3}, {4, 16}, {8, 4}};
    for (const auto& c : cases) {
        for (const auto& [workers, slots] : shapes) {
            SCOPED_TRACE(::testing::Message() << "writes fail from byte " << c.limit << ", "
                                              << workers << " workers, " << slots << " slots");
            const TransferPlan plan{BulkVariant::Portable, 64, CHUNK, workers, slots};
            platform::InputFile input((dir / "input.bin").c_str());
            platform::ReplacingOutput output((dir / "output.bin").c_str(), platform::OWNER_ONLY);
            ASSERT_TRUE(input.isOpen() && output.isOpen());
            ProgressLine progress(std::nullopt, false);
            const FileSizeLimit sizeLimit(c.limit);
            const LeadingChunks done = processLeadingChunksOnWorkers(transform, input, output, plan,
                                                                     40 * CHUNK + 16, progress);
            EXPECT_EQ(done.status, c.status);
            EXPECT_EQ(done.doneBytes, c.doneBytes);
        }
    }
}

TEST_F(FaultInjection, EachFailingCallEndsTheRunWithItsMessageAndChangesNoFile) {
    const std::vector<std::string> encrypt = {"-crypt", "notes.bin"};
    const std::vector<std::string> decrypt = {"-decrypt", "secret.x.vorandel"};
    const std::vector<std::string> newKey = {"-crypt", "notes.bin", "-init"};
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
        {encrypt, "openat", "EACCES", "vorandel.masterkey",
         "Datoteka \"vorandel.masterkey\" ne moze se otvoriti\n", "vorandel.masterkey", EACCES},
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
    const Bytes large = randomBytes(9 * 1024 * 1024 + 5, 10);
    writeFile(dir_ / "large.bin", large);
    const MasterKey key = keyFromDigits(KEY_DIGITS);
    RunOptions options;
    options.wrapper = {"env", "LD_PRELOAD=" VORANDEL_SHORT_WRITES_LIBRARY,
                       "ASAN_OPTIONS=verify_asan_link_order=0"};
    for (const auto& [arguments, output, expected] :
         {std::tuple<std::vector<std::string>, std::string, Bytes>{
              {"-crypt", "large.bin"}, "large.bin.vorandel", encryptedFile(key, large)},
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
    const std::string digits = readFile(dir_ / "vorandel.masterkey").substr(34, 32);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(digits));
    EXPECT_TRUE(readFile(dir_ / "notes.bin.vorandel") ==
                encryptedFile(keyFromDigits(digits), readFile(dir_ / "notes.bin")));
#endif
}

// The workers' positional writes: one that moves nothing, the first or a later one, fails the
// run and leaves the older output.
TEST_F(FaultInjection, APositionalWriteThatMovesNothingIsAFailure) {
    writeFile(dir_ / "large.bin", randomBytes(9 * 1024 * 1024 + 5, 11));
    writeFile(dir_ / "large.bin.vorandel", "an older ciphertext");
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
            const std::string digits = readFile(dir_ / "vorandel.masterkey").substr(34, 32);
            EXPECT_TRUE(readFile(dir_ / "notes.bin.vorandel") ==
                        encryptedFile(keyFromDigits(digits), plaintext));
        }
    }
}

// A small file system of its own, mounted for the test: the input fits, its output does not.
class SmallFileSystem {
  public:
    SmallFileSystem(const fs::path& mountPoint, const std::string& size) : path_(mountPoint) {
        fs::create_directory(path_);
        const std::string options = "size=" + size + ",mode=0755";
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) {
            ::umount(path_.c_str());
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }

  private:
    fs::path path_;
    bool mounted_ = false;
};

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
    const std::map<std::string, Bytes> before = snapshot(folder);

    RunResult result = runVorandel(folder, {"-crypt", "big.bin"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_TRUE(snapshot(folder) == before);

    // Decryption too: the ciphertext in the small disk, the plaintext it needs does not fit.
    fs::remove(folder / "big.bin");
    fs::remove(folder / "big.bin.vorandel");
    writeFile(folder / "big.bin.vorandel", encryptedFile(keyFromDigits(KEY_DIGITS), plaintext));
    writeFile(folder / "big.bin", "an older plaintext");
    const std::map<std::string, Bytes> beforeDecryption = snapshot(folder);
    result = runVorandel(folder, {"-decrypt", "big.bin.vorandel"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_TRUE(snapshot(folder) == beforeDecryption);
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
    const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                               "--clear-groups", "--"};
    std::string check;
    for (const std::string& word : asNobody) {
        check += word + " ";
    }
    fs::permissions(dir_.path(), fs::perms(0755));
    for (const std::string& name : entriesOf(dir_.path())) {
        fs::permissions(dir_ / name, fs::perms(0644));
    }
    if (std::system((check + "test -x " VORANDEL_EXECUTABLE).c_str()) != 0) {
        GTEST_SKIP() << "the unprivileged user cannot reach the built program";
    }
    RunOptions options;
    options.wrapper = asNobody;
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
