// End-to-end: runs that end early, by a signal or by racing another run for the same target,
// leave the files the user had as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "platform/platform.h"
#include "support/program_runs.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The writing end of a named pipe that the program reads as its input, so that the run
// stays in the middle of its file for as long as the test wants.
class PipeWriter {
  public:
    explicit PipeWriter(const fs::path& fifo) {
        // Non-blocking, so that a program that never opens the pipe cannot hang the test.
        for (auto deadline = std::chrono::steady_clock::now() + 20s;
             handle_ < 0 && std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(5ms)) {
            handle_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        }
    }
    ~PipeWriter() { close(); }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    bool isOpen() const { return handle_ >= 0; }

    // At most what the pipe holds, so that this never waits for the reader.
    bool write(const Bytes& data) {
        return ::write(handle_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    }

    void close() {
        if (handle_ >= 0) {
            ::close(handle_);
            handle_ = -1;
        }
    }

  private:
    int handle_ = -1;
};

class Interruption : public ::testing::Test {
  protected:
    void SetUp() override {
        // A reader that dies must not take the test down with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        writeKeyFile(dir_ / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
    }

    // Starts `arguments` with `input` a named pipe, feeds it part of a file, and waits until
    // the run has its temporary output open.
    std::unique_ptr<RunningVorandel> startMidFile(const std::vector<std::string>& arguments,
                                                  const std::string& input,
                                                  const RunOptions& options = {}) {
        return startMidFileIn(".", arguments, input, options);
    }

    // The same with the input, and so the output, in the subfolder `folder`.
    std::unique_ptr<RunningVorandel> startMidFileIn(const std::string& folder,
                                                    const std::vector<std::string>& arguments,
                                                    const std::string& input,
                                                    const RunOptions& options = {}) {
        if (::mkfifo((dir_ / folder / input).c_str(), 0600) != 0) {
            ADD_FAILURE() << "cannot make a named pipe";
            return nullptr;
        }
        auto run = std::make_unique<RunningVorandel>(dir_.path(), arguments, options);
        writer_ = std::make_unique<PipeWriter>(dir_ / folder / input);
        EXPECT_TRUE(writer_->isOpen()) << "the program never opened its input";
        EXPECT_TRUE(writer_->write(randomBytes(32 * 1024, 5)));
        EXPECT_TRUE(waitForTemporaryFile(dir_ / folder)) << "no temporary output appeared";
        return run;
    }

    ScratchDirectory dir_;
    std::unique_ptr<PipeWriter> writer_;
};

// Every signal whose default action ends the process (signal(7): Term and Core), the real-time
// ones from SIGRTMIN to SIGRTMAX included; SIGPIPE and SIGXFSZ are ignored instead, so that a
// write fails.
std::vector<int> signalsThatEndAProcess() {
    std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                                SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM,
                                SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGSYS};
#if defined(__linux__)
    signals.insert(signals.end(), {SIGSTKFLT, SIGPWR, SIGPOLL});
#endif
#if defined(SIGRTMIN)
    for (int signalNumber = SIGRTMIN; signalNumber <= SIGRTMAX; ++signalNumber) {
        signals.push_back(signalNumber);
    }
#endif
    return signals;
}

TEST_F(Interruption, SignalsThatEndARunRemoveItsTemporaryFileAndKeepTheTarget) {
    const std::vector<int> signals = signalsThatEndAProcess();
    int file = 0;
    for (int signalNumber : signals) {
        for (bool decrypting : {false, true}) {
            SCOPED_TRACE(std::string(decrypting ? "decrypting, " : "encrypting, ") +
                         ::strsignal(signalNumber));
            const std::string input =
                "f" + std::to_string(++file) + (decrypting ? ".x.vorandel" : ".bin");
            const std::string target =
                decrypting ? "f" + std::to_string(file) + ".x" : input + ".vorandel";
            const std::vector<std::string> arguments = {decrypting ? "-decrypt" : "-crypt", input};
            writeFile(dir_ / target, "the older file");
            auto run = startMidFile(arguments, input);
            ASSERT_TRUE(run);
            // The plaintext held while the run goes on is as private as its input.
            for (const std::string& name : temporaryFilesIn(dir_.path())) {
                EXPECT_EQ(permissionBits(dir_ / name), 0600u);
            }
            run->signal(signalNumber);
            const RunResult result = run->wait();
            EXPECT_EQ(result.exitStatus, 128 + signalNumber);
            EXPECT_EQ(result.output, "");
            EXPECT_EQ(temporaryFilesIn(dir_.path()), std::vector<std::string>{});
            EXPECT_EQ(readFile(dir_ / target), "the older file");
            EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
        }
    }
}

// A second signal that comes while the first one's cleanup runs, as a double Ctrl+C does,
// waits until the temporary file is gone.
TEST_F(Interruption, BurstsOfSignalsLeaveNoTemporaryFile) {
    constexpr int RUNS = 40;
    for (int i = 0; i < RUNS; ++i) {
        SCOPED_TRACE(i);
        const std::string input = "burst" + std::to_string(i);
        auto run = startMidFile({"-crypt", input}, input);
        ASSERT_TRUE(run);
        const int first = i % 2 == 0 ? SIGINT : SIGTERM;
        for (int sent = 0; sent < 2 + i % 4; ++sent) {
            run->signal(sent % 2 == 0 ? first : SIGHUP);
        }
        const int status = run->wait().exitStatus;
        EXPECT_TRUE(status == 128 + first || status == 128 + SIGHUP) << status;
        EXPECT_EQ(temporaryFilesIn(dir_.path()), std::vector<std::string>{});
        fs::remove(dir_ / input);
    }
}

// The pids of the children of `pid`, from Linux's /proc; empty elsewhere.
std::vector<pid_t> childrenOf(std::intptr_t pid) {
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    std::vector<pid_t> children;
    for (pid_t child = 0; list >> child;) {
        children.push_back(child);
    }
    return children;
}

// While a large regular file goes through the worker threads (its writes slowed down by
// strace so that the signal finds the run at them), the handler may run on any thread; it
// still removes the file.
TEST_F(Interruption, ASignalWhileWorkersWriteRemovesTheTemporaryFile) {
    if (!hasCommand("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    writeFile(dir_ / "large.bin", randomBytes(12 * 1024 * 1024, 6));
    writeFile(dir_ / "large.bin.vorandel", "the older file");
    RunOptions options;
    options.wrapper = injectingSyscalls("pwrite64", "pwrite64:delay_enter=300000");
    RunningVorandel run(dir_.path(), {"-crypt", "large.bin"}, options);
    ASSERT_TRUE(waitForTemporaryFile(dir_.path()));
    std::vector<pid_t> program;
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         program.empty() && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(5ms)) {
        program = childrenOf(run.processId());
    }
    ASSERT_EQ(program.size(), 1u) << "cannot find the program under strace";
    std::this_thread::sleep_for(100ms);  // into the slowed writes
    ::kill(program[0], SIGTERM);
    EXPECT_EQ(run.wait().exitStatus, 128 + SIGTERM);
    EXPECT_EQ(temporaryFilesIn(dir_.path()), std::vector<std::string>{});
    EXPECT_EQ(readFile(dir_ / "large.bin.vorandel"), "the older file");
}

// SIGKILL cannot be caught: what may be left is one temporary file with the recognisable
// name, never a damaged target.
TEST_F(Interruption, AKilledRunLeavesAtMostARecognisableTemporaryFile) {
    writeFile(dir_ / "data.bin.vorandel", "the older file");
    auto run = startMidFile({"-crypt", "data.bin"}, "data.bin");
    ASSERT_TRUE(run);
    run->signal(SIGKILL);
    EXPECT_EQ(run->wait().exitStatus, 128 + SIGKILL);
    EXPECT_EQ(readFile(dir_ / "data.bin.vorandel"), "the older file");
    EXPECT_LE(temporaryFilesIn(dir_.path()).size(), 1u);
    EXPECT_EQ(entriesOf(dir_.path()).size(), 3 + temporaryFilesIn(dir_.path()).size());
}

// A killed run leaves its temporary file; a later run that writes into the folder removes it,
// and only it: never a file of another user, of a live run, of another name, or one that is
// still being made.
TEST_F(Interruption, ALaterRunRemovesTheTemporaryFilesThatKilledRunsLeft) {
    writeFile(dir_ / "data.bin.vorandel", "the older file");
    auto killed = startMidFile({"-crypt", "data.bin"}, "data.bin");
    ASSERT_TRUE(killed);
    killed->signal(SIGKILL);
    killed->wait();
    const std::vector<std::string> left = temporaryFilesIn(dir_.path());
    ASSERT_EQ(left.size(), 1u);
    fs::remove(dir_ / "data.bin");
    writeFile(dir_ / "notes.txt", "notes");

    auto aged = [&](const std::string& name) {
        const timespec anHourAgo[2] = {{std::time(nullptr) - 3600, 0},
                                       {std::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / name).c_str(), anHourAgo, AT_SYMLINK_NOFOLLOW), 0);
    };
    aged(left[0]);
    const std::string fresh = "vorandel-00000000000000f1.tmp";
    writeFile(dir_ / fresh, "being made");
    const std::string held = "vorandel-00000000000000f2.tmp";
    writeFile(dir_ / held, "a live run's");
    aged(held);
    const int holder = ::open((dir_ / held).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const std::string otherName = "vorandel-0000000000f3.tmp";
    writeFile(dir_ / otherName, "not the program's name");
    aged(otherName);
    const std::string link = "vorandel-00000000000000f4.tmp";
    fs::create_symlink("notes.txt", dir_ / link);
    aged(link);
    std::vector<std::string> kept = {fresh, held, otherName, link};
    if (::geteuid() == 0) {
        const std::string others = "vorandel-00000000000000f5.tmp";
        writeFile(dir_ / others, "another user's");
        ASSERT_EQ(::chown((dir_ / others).c_str(), 65534, 65534), 0);
        aged(others);
        kept.push_back(others);
    }

    ASSERT_EQ(runVorandel(dir_.path(), {"-crypt", "notes.txt"}).exitStatus, 0);
    ::close(holder);
    EXPECT_FALSE(fs::exists(dir_ / left[0])) << "the killed run's file is still there";
    for (const std::string& name : kept) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / name))) << name << " was removed";
    }
    EXPECT_EQ(readFile(dir_ / "data.bin.vorandel"), "the older file");
}

// A run writing into a folder that is renamed, and a link put in its place, while the run goes
// on: the output goes into the folder it began in, whatever its name is now.
TEST_F(Interruption, AFolderMovedDuringTheRunKeepsTheOutput) {
    fs::create_directory(dir_ / "work");
    fs::create_directory(dir_ / "elsewhere");
    auto run = startMidFileIn("work", {"-crypt", "work/data"}, "data");
    ASSERT_TRUE(run);
    fs::rename(dir_ / "work", dir_ / "moved");
    fs::create_directory_symlink("elsewhere", dir_ / "work");
    writer_->close();
    const RunResult result = run->wait();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "moved/data.vorandel"),
              encryptedFile(keyFromDigits(KEY_DIGITS), randomBytes(32 * 1024, 5)));
    EXPECT_EQ(entriesOf(dir_ / "elsewhere"), std::vector<std::string>{});
}

// Started as nohup starts a program, a run goes on through a hangup and finishes its file.
TEST_F(Interruption, AnIgnoredHangupStaysIgnored) {
    RunOptions options;
    options.ignoredSignals = {SIGHUP};
    auto run = startMidFile({"-crypt", "data.bin"}, "data.bin", options);
    ASSERT_TRUE(run);
    run->signal(SIGHUP);
    std::this_thread::sleep_for(50ms);
    writer_->close();
    const RunResult result = run->wait();
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "data.bin.vorandel"),
              encryptedFile(keyFromDigits(KEY_DIGITS), randomBytes(32 * 1024, 5)));
    EXPECT_EQ(temporaryFilesIn(dir_.path()), std::vector<std::string>{});
}

// Two runs racing for one target each write their own temporary file; the target ends up
// as exactly one of the two complete outputs.
TEST_F(Interruption, RunsRacingForOneTargetLeaveOneCompleteOutput) {
    const MasterKey key = keyFromDigits(KEY_DIGITS);
    const Bytes first = randomBytes(6 * 1024 * 1024 + 3, 11);
    const Bytes second = randomBytes(5 * 1024 * 1024 + 9, 12);
    writeFile(dir_ / "same.txt", first);
    writeFile(dir_ / "one.x.vorandel", encryptedFile(key, first));
    writeFile(dir_ / "one.x.bak", encryptedFile(key, second));
    const Bytes expectedCiphertext = encryptedFile(key, first);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        {
            RunningVorandel a(dir_.path(), {"-crypt", "same.txt"});
            RunningVorandel b(dir_.path(), {"-crypt", "same.txt"});
            EXPECT_EQ(a.wait().exitStatus, 0);
            EXPECT_EQ(b.wait().exitStatus, 0);
        }
        EXPECT_TRUE(readFile(dir_ / "same.txt.vorandel") == expectedCiphertext);
        {
            RunningVorandel a(dir_.path(), {"-decrypt", "one.x.vorandel"});
            RunningVorandel b(dir_.path(), {"-decrypt", "one.x.bak"});
            EXPECT_EQ(a.wait().exitStatus, 0);
            EXPECT_EQ(b.wait().exitStatus, 0);
        }
        const Bytes decrypted = readFile(dir_ / "one.x");
        EXPECT_TRUE(decrypted == first || decrypted == second) << "a mix of both outputs";
        EXPECT_EQ(temporaryFilesIn(dir_.path()), std::vector<std::string>{});
    }
}

// A new key interrupted at any step of putting it in place: the key file holds a whole key, and
// the old key is still there, under its own name or as a backup.
TEST_F(Interruption, AnInterruptedNewKeyLosesNoKey) {
    writeFile(dir_ / "notes.txt", "notes");
    const Bytes oldKey = readFile(dir_ / "vorandel.masterkey");
    for (const char* syscalls : {"link,linkat", "rename,renameat,renameat2", "fsync"}) {
        for (const char* signalName : {"SIGKILL", "SIGTERM"}) {
            SCOPED_TRACE(std::string(syscalls) + " " + signalName);
            RunOptions options;
            options.wrapper =
                injectingSyscalls(syscalls, std::string(syscalls) + ":signal=" + signalName);
            EXPECT_GT(
                runVorandel(dir_.path(), {"-crypt", "notes.txt", "-init"}, options).exitStatus,
                128);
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

}  // namespace
}  // namespace vorandel::test
