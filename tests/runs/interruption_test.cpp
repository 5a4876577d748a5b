// End-to-end: runs that end early, by a signal or by racing another run for the same target,
// leave the files the user had as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/platform.h"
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

// The names of the core files in a folder: "core", or "core." and more, as core_pattern and
// core_uses_pid make them.
std::vector<std::string> coreFilesIn(const fs::path& folder) {
    std::vector<std::string> cores;
    for (const std::string& name : entriesOf(folder)) {
        if (name == "core" || name.rfind("core.", 0) == 0) {
            cores.push_back(name);
        }
    }
    return cores;
}

// With core dumps allowed (ulimit -c unlimited), the signals whose default action dumps core
// end a run as they always do, its temporary file removed, but leave no core file: a core
// would hold the master key and everything the run had read.
TEST_F(Interruption, ASignalThatDumpsCoreLeavesNoCoreFileWithTheKey) {
    RunOptions withCores;
    withCores.coreDumps = true;
    // A process of no consequence shows whether this machine writes a core into the folder.
    withCores.wrapper = {"sh", "-c", "kill -SEGV $$"};
    runVorandel(dir_.path(), {}, withCores);
    if (coreFilesIn(dir_.path()).empty()) {
        GTEST_SKIP() << "this machine writes no core file into the folder of the process "
                        "(/proc/sys/kernel/core_pattern)";
    }
    for (const std::string& core : coreFilesIn(dir_.path())) {
        fs::remove(dir_ / core);
    }
    withCores.wrapper.clear();
    int file = 0;
    for (int signalNumber : {SIGSEGV, SIGABRT, SIGQUIT, SIGBUS, SIGILL}) {
        SCOPED_TRACE(::strsignal(signalNumber));
        const std::string input = "data" + std::to_string(++file) + ".bin";
        auto run = startMidFile({"-crypt", input}, input, withCores);
        ASSERT_TRUE(run);
        run->signal(signalNumber);
        EXPECT_EQ(run->wait().exitStatus, 128 + signalNumber);
        EXPECT_EQ(temporaryFilesIn(dir_.path()), std::vector<std::string>{});
        EXPECT_EQ(coreFilesIn(dir_.path()), std::vector<std::string>{});
        for (const std::string& core : coreFilesIn(dir_.path())) {
            fs::remove(dir_ / core);
        }
        fs::remove(dir_ / input);
    }
}

// While a run holds its key, the memory it holds it in is kept out of the swap, where the
// system lets it: part of the process's memory is locked.
TEST_F(Interruption, ARunKeepsItsKeyOutOfTheSwap) {
#if defined(VORANDEL_SANITIZED)
    GTEST_SKIP() << "a sanitizer's runtime takes the program's mlock and locks nothing";
#endif
    auto run = startMidFile({"-crypt", "data.bin"}, "data.bin");
    ASSERT_TRUE(run);
    std::ifstream status("/proc/" + std::to_string(run->processId()) + "/status");
    std::string line;
    long lockedKiB = -1;
    while (std::getline(status, line)) {
        if (line.rfind("VmLck:", 0) == 0) {
            lockedKiB = std::stol(line.substr(6));
        }
    }
    if (lockedKiB < 0) {
        GTEST_SKIP() << "this system shows no locked memory in /proc/<pid>/status";
    }
    EXPECT_GT(lockedKiB, 0) << "nothing of the run's memory is kept out of the swap";
    writer_->close();
    EXPECT_EQ(run->wait().exitStatus, 0);
}

// A run's memory holds the key, and no other process of its user may read it (through ptrace or
// /proc/<pid>/mem): the system lets them only while the process may be dumped, and gives the
// files under /proc/<pid> of one that may not to root. Run as an ordinary user, whose files
// those would otherwise be.
TEST_F(Interruption, ARunsMemoryIsClosedToItsUsersOtherProcesses) {
    if (::geteuid() != 0 || !hasCommand("setpriv")) {
        GTEST_SKIP() << "acting as an ordinary user needs root and setpriv";
    }
    if (!otherUserCanReach(dir_.path()) || !otherUserCanReach(VORANDEL_EXECUTABLE)) {
        GTEST_SKIP() << "the ordinary user cannot reach the test's folder or the built program";
    }
    ASSERT_EQ(::mkfifo((dir_ / "data.bin").c_str(), 0600), 0);
    for (const fs::path& path : {dir_.path(), dir_ / "vorandel.masterkey", dir_ / "data.bin"}) {
        ASSERT_EQ(::chown(path.c_str(), OTHER_USER, OTHER_GROUP), 0);
    }
    RunOptions asUser;
    asUser.wrapper = AS_OTHER_USER;
    RunningVorandel run(dir_.path(), {"-crypt", "data.bin"}, asUser);
    writer_ = std::make_unique<PipeWriter>(dir_ / "data.bin");
    ASSERT_TRUE(writer_->isOpen()) << "the program never opened its input";
    EXPECT_TRUE(writer_->write(randomBytes(32 * 1024, 5)));
    ASSERT_TRUE(waitForTemporaryFile(dir_.path()));
    struct stat memory {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(run.processId()) + "/mem").c_str(), &memory), 0);
    EXPECT_EQ(memory.st_uid, 0u) << "the run's memory is open to its user's other processes";
    writer_->close();
    EXPECT_EQ(run.wait().exitStatus, 0);
}

// The process that made a temporary file, in the mark the program gives the file
// (user.vorandel.maker): the boot, the PID and time namespaces, the process and when it
// started; in the mark the boot by the first 16 digits of its id, the namespaces in hex.
struct Maker {
    std::string boot;
    std::string pidns;
    std::string process;
    std::string started;
    std::string timens;
};

// The test's own process, as a file it made would name it: as a lock file made here names it.
Maker thisTestProcess() {
    const long pid = static_cast<long>(::getpid());
    const LockMaker here = thisMachine(std::to_string(pid));
    return {here.boot, here.pidns, here.process, startTimeOf(pid), here.timens};
}

// Gives `path` the mark of a file that `maker` made; false where the file system takes none.
bool markMadeBy(const fs::path& path, const Maker& maker) {
    std::string boot = maker.boot;
    boot.erase(std::remove(boot.begin(), boot.end(), '-'), boot.end());
    auto hex = [](const std::string& id) {
        if (id.empty()) {
            return std::string("-");
        }
        std::ostringstream text;
        text << std::hex << std::stoul(id);
        return text.str();
    };
    const std::string mark = boot.substr(0, 16) + " " + hex(maker.pidns) + " " + hex(maker.timens) +
                             " " + maker.process + " " + maker.started;
    return ::setxattr(path.c_str(), "user.vorandel.maker", mark.data(), mark.size(), 0) == 0;
}

// A killed run leaves its temporary file, which names the process that made it; a later run
// that writes into the folder removes it at once when that process has ended, whatever date it
// bears (a clock set back, an input dated ahead), and only such a file: never one of another
// user, one that a live run holds or made, one of another name, nor one whose maker this
// machine cannot show ended (a process of another boot or PID namespace, one whose file names
// none: still being made, or made through a network mount that keeps no mark), which nothing
// has changed for less than a day.
TEST_F(Interruption, ALaterRunRemovesTheTemporaryFilesThatKilledRunsLeft) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_MAKERS_MARK;
    }
    writeFile(dir_ / "data.bin.vorandel", "the older file");
    auto killed = startMidFile({"-crypt", "data.bin"}, "data.bin");
    ASSERT_TRUE(killed);
    // The run marks its file a moment after it makes it; killed before that, it would leave a
    // file that names no maker (a row below), as a slow run (valgrind, a loaded machine) can.
    const std::vector<std::string> made = temporaryFilesIn(dir_.path());
    ASSERT_EQ(made.size(), 1u);
    bool marked = false;
    for (int tries = 0; tries < 2000 && !marked; ++tries) {
        marked = ::getxattr((dir_ / made[0]).c_str(), "user.vorandel.maker", nullptr, 0) > 0;
        if (!marked) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (!marked) {
        GTEST_SKIP() << "this file system keeps no extended attribute, the mark of a file's maker";
    }
    killed->signal(SIGKILL);
    killed->wait();
    const std::vector<std::string> left = temporaryFilesIn(dir_.path());
    ASSERT_EQ(left.size(), 1u);
    fs::remove(dir_ / "data.bin");
    writeFile(dir_ / "notes.txt", "notes");

    auto dated = [&](const std::string& name, std::time_t when) {
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (dir_ / name).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    const std::time_t anHourAgo = std::time(nullptr) - 3600;
    dated(left[0], anHourAgo);
    const Maker live = thisTestProcess();
    ASSERT_FALSE(live.boot.empty());
    Maker ended = live;
    ended.process = std::to_string(pidOfAnEndedProcess());
    Maker numberTakenSince = live;
    numberTakenSince.started = "1";
    Maker otherBoot = ended;
    otherBoot.boot = "00000000-0000-4000-8000-000000000000";
    Maker otherNamespace = ended;
    otherNamespace.pidns = "1";
    const struct {
        const char* name;
        std::optional<Maker> maker;
        std::time_t dated;
        bool removed;
    } rows[] = {
        // Left by a run that was given an input dated two days ahead.
        {"vorandel-00000000000000e1.tmp", ended, std::time(nullptr) + 2 * 24 * 3600, true},
        // Its maker's number belongs to a process that started later.
        {"vorandel-00000000000000e2.tmp", numberTakenSince, anHourAgo, true},
        {"vorandel-00000000000000f3.tmp", live, anHourAgo, false},
        {"vorandel-00000000000000f4.tmp", otherBoot, anHourAgo, false},
        {"vorandel-00000000000000f5.tmp", otherNamespace, anHourAgo, false},
        {"vorandel-00000000000000f1.tmp", std::nullopt, anHourAgo, false},
        // A user's files under names close to the program's own, marked as its leftovers are.
        {"vorandel-0000000000f3.tmp", ended, anHourAgo, false},
        {"vorandel-notes-for-monday.tmp", ended, anHourAgo, false},
        {"vorandel-0123456789abcdef-recovered.tmp", ended, anHourAgo, false},
        {"vorandel-0123456789ABCDEF.tmp", ended, anHourAgo, false},
        {"vorandel-0123456789abcde.tmp", ended, anHourAgo, false},
        {"vorandel-0123456789abcdef0.tmp", ended, anHourAgo, false},
        {"vorandel-0123456789abcdeftmp", ended, anHourAgo, false},
        {"vorandel-0123456789abcdef.TMP", ended, anHourAgo, false},
        {"vorandel-0123456789abcdef.tmp~", ended, anHourAgo, false},
        {"Vorandel-0123456789abcdef.tmp", ended, anHourAgo, false},
    };
    for (const auto& row : rows) {
        writeFile(dir_ / row.name, "a run's file");
        if (row.maker) {
            if (!markMadeBy(dir_ / row.name, *row.maker)) {
                GTEST_SKIP() << "the test's folder takes no extended attribute, so no run can "
                                "show that a file's maker ended";
            }
        }
        dated(row.name, row.dated);
    }
    // Marked as an ended run's too, but held by a live one, or no file of this user's.
    const std::string held = "vorandel-00000000000000f2.tmp";
    writeFile(dir_ / held, "a live run's");
    ASSERT_TRUE(markMadeBy(dir_ / held, ended));
    const int holder = ::open((dir_ / held).c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    std::vector<std::string> kept = {held};
    const std::string link = "vorandel-00000000000000f6.tmp";
    fs::create_symlink("notes.txt", dir_ / link);
    dated(link, anHourAgo);
    kept.push_back(link);
    if (::geteuid() == 0) {
        const std::string others = "vorandel-00000000000000f7.tmp";
        writeFile(dir_ / others, "another user's");
        ASSERT_TRUE(markMadeBy(dir_ / others, ended));
        ASSERT_EQ(::chown((dir_ / others).c_str(), 65534, 65534), 0);
        kept.push_back(others);
    }

    ASSERT_EQ(runVorandel(dir_.path(), {"-crypt", "notes.txt"}).exitStatus, 0);
    ::close(holder);
    // The mark is the temporary file's alone: the output that it became bears none.
    char mark[512];
    EXPECT_LT(
        ::getxattr((dir_ / "notes.txt.vorandel").c_str(), "user.vorandel.maker", mark, sizeof mark),
        0)
        << "the output bears its maker's mark";
    EXPECT_FALSE(fs::exists(dir_ / left[0])) << "the killed run's " << left[0] << " is still there";
    for (const auto& row : rows) {
        EXPECT_EQ(fs::exists(fs::symlink_status(dir_ / row.name)), !row.removed) << row.name;
    }
    for (const std::string& name : kept) {
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / name))) << name << " was removed";
    }
    EXPECT_EQ(readFile(dir_ / "data.bin.vorandel"), "the older file");
}

// A run whose temporary file was removed under it (another run, on a machine that could not see
// it live, took it for a leftover) has lost its output, not its input: it says so, and that
// running again makes it, and leaves the target and no backup of it behind.
TEST_F(Interruption, ARunWhoseTemporaryFileWasRemovedSaysSo) {
    const struct {
        std::vector<std::string> arguments;
        const char* input;
        const char* target;
    } rows[] = {
        {{"-crypt", "data.bin"}, "data.bin", "data.bin.vorandel"},
        // Over a file of other bytes, which it would keep as a backup.
        {{"-decrypt", "data.bin.vorandel"}, "data.bin.vorandel", "data.bin"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments[0]);
        writeFile(dir_ / row.target, "the older file");
        auto run = startMidFile(row.arguments, row.input);
        ASSERT_TRUE(run);
        const std::vector<std::string> temporary = temporaryFilesIn(dir_.path());
        ASSERT_EQ(temporary.size(), 1u);
        fs::remove(dir_ / temporary[0]);
        // A whole block with its padding, so that a decryption ends well.
        EXPECT_TRUE(writer_->write(encryptedFile(keyFromDigits(KEY_DIGITS), "the end")));
        writer_->close();
        const RunResult result = run->wait();
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, WRITE_FAILED) << "not a failure to open " << row.input;
        EXPECT_NE(
            result.errors.find("vorandel: " + std::string(row.target) + ": its temporary file " +
                               temporary[0] + " was removed before it took the output's name"),
            std::string::npos)
            << result.errors;
        EXPECT_NE(result.errors.find("run it again"), std::string::npos) << result.errors;
        EXPECT_EQ(readFile(dir_ / row.target), "the older file");
        std::vector<std::string> left = {row.input, row.target, "vorandel.masterkey"};
        std::sort(left.begin(), left.end());
        EXPECT_EQ(entriesOf(dir_.path()), left) << "a temporary file or a backup is left";
        fs::remove(dir_ / row.input);
        fs::remove(dir_ / row.target);
    }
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

// The input's folder is swapped for a link to another folder in the moment between opening
// the input and opening the output's folder (the program is held there under gdb), as whoever
// may rename what lies in the folder above could do: the plaintext goes into the input's own
// folder, or nowhere, and never into the other folder. Nor when the other folder holds a link
// of another user's under the input's name, leading to the input: only the user's own links,
// and root's, may stand for it.
TEST_F(Interruption, AFolderSwappedAsTheRunStartsSendsNoOutputElsewhere) {
    if (!hasCommand("gdb")) {
        GTEST_SKIP() << "holding the run at a point needs gdb (Debian: gdb)";
    }
#if defined(VORANDEL_SANITIZED)
    GTEST_SKIP() << "a sanitizer's runtime does not run under gdb's breakpoints as it should";
#endif
    const Bytes plaintext = "what only the folder's owner may read";
    for (const bool plantedLink : {false, true}) {
        SCOPED_TRACE(plantedLink ? "another user's link to the input there" : "nothing there");
        if (plantedLink && ::geteuid() != 0) {
            continue;  // only root can give a link to another user
        }
        for (const char* folder : {"private", "private.real", "elsewhere"}) {
            fs::remove_all(dir_ / folder);
        }
        fs::create_directory(dir_ / "private");
        fs::permissions(dir_ / "private", fs::perms::owner_all);
        fs::create_directory(dir_ / "elsewhere");
        writeFile(dir_ / "private/secret.txt.vorandel",
                  encryptedFile(keyFromDigits(KEY_DIGITS), plaintext));
        std::vector<std::string> elsewhere;
        if (plantedLink) {
            const fs::path link = dir_ / "elsewhere/secret.txt.vorandel";
            fs::create_symlink(dir_ / "private.real/secret.txt.vorandel", link);
            ASSERT_EQ(::lchown(link.c_str(), OTHER_USER, OTHER_GROUP), 0);
            elsewhere = {"secret.txt.vorandel"};
        }
        RunOptions held;
        held.wrapper = {"gdb",
                        "-batch",
                        "-q",
                        "-ex",
                        "break vorandel::platform::OutputFolder::OutputFolder",
                        "-ex",
                        "run",
                        "-ex",
                        "shell mv private private.real && ln -s elsewhere private",
                        "-ex",
                        "continue",
                        "--args"};
        runVorandel(dir_.path(), {"-decrypt", "private/secret.txt.vorandel"}, held);
        ASSERT_TRUE(fs::is_symlink(dir_ / "private"))
            << "the run was not held where the test swaps";
        EXPECT_EQ(entriesOf(dir_ / "elsewhere"), elsewhere)
            << "the output went into the other folder";
        const std::vector<std::string> kept = entriesOf(dir_ / "private.real");
        EXPECT_TRUE(kept == std::vector<std::string>{"secret.txt.vorandel"} ||
                    (kept == std::vector<std::string>{"secret.txt", "secret.txt.vorandel"} &&
                     readFile(dir_ / "private.real/secret.txt") == plaintext));
    }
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
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_MACHINE_IDENTITY;
    }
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
