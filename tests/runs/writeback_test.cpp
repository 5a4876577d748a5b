// End-to-end: a write-back error that the system reports while the output is written, to the
// call that starts the writeback of a range or to the one that waits for it, fails the run
// with the system's reason and keeps the file the output would have replaced, as an error of
// the commit's sync does. The system reports such an error to an open file only once: after a
// wait has taken it, the commit's sync finds nothing wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>  // FIBMAP, FIGETBSZ
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <map>
#include <memory>

#include "support/files.h"
#include "support/keys.h"
#include "support/memory_cgroup.h"
#include "support/program_runs.h"
#include "support/run_program.h"
#include "support/syscall_log.h"
#include "support/test_disks.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MIB = 1024 * 1024;

// A cgroup that leaves the run little room beside its ring of chunks, as the one where such a
// run once lost data: the output's cache is bounded, and each range is waited for in turn.
constexpr std::uint64_t TIGHT_CGROUP_BYTES = 48 * MIB;

// Why a run in a tight memory cgroup cannot be had here; empty where it can.
std::string whyNoTightCgroup() {
#if defined(VORANDEL_SANITIZED)
    return "a sanitizer's own memory is charged to the cgroup that the program sizes";
#else
    return ::geteuid() == 0 ? "" : "making a memory cgroup needs root";
#endif
}

// Whether strace made the call fail.
bool isInjected(const Syscall& call) {
    return call.result.find("(INJECTED)") != std::string::npos;
}

std::vector<Syscall> injectedCalls(const std::vector<Syscall>& calls) {
    std::vector<Syscall> injected;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(injected), isInjected);
    return injected;
}

bool waitsForItsRange(const Syscall& call) {
    return call.arguments.find("SYNC_FILE_RANGE_WAIT_AFTER") != std::string::npos;
}

// Large enough to be shared out among workers, and to be written back in several ranges.
const Bytes& largePlaintext() {
    static const Bytes plaintext = randomBytes(40 * MIB + 5, 84);
    return plaintext;
}

class Writeback : public ProgramRuns {
  protected:
    void SetUp() override {
        ProgramRuns::SetUp();
        writeFile(dir_ / "big.bin", largePlaintext());
        writeFile(dir_ / "big.bin.vorandel", "an older ciphertext");
        writeFile(dir_ / "big.x.vorandel", largeCiphertext());
        writeFile(dir_ / "big.x", "an older plaintext");
    }

    static const Bytes& largeCiphertext() {
        static const Bytes ciphertext = encrypted(largePlaintext());
        return ciphertext;
    }

    // A memory cgroup that bounds the output's cache; none, and the reason on standard output,
    // where it cannot be had.
    static std::unique_ptr<MemoryCgroup> tightCgroup() {
        std::string why = whyNoTightCgroup();
        if (why.empty()) {
            auto cgroup = std::make_unique<MemoryCgroup>(TIGHT_CGROUP_BYTES);
            if (cgroup->made()) {
                return cgroup;
            }
            why = "this machine lets the test make no memory cgroup";
        }
        std::cout << "no tight memory cgroup: " << why << "\n";
        return nullptr;
    }
};

// strace makes one sync_file_range call fail, as the system fails one whose range could not be
// written back: one that starts a range's writeback, with or without a memory cgroup, or one
// that waits for a range, which the run makes only where a cgroup bounds the output's cache.
// The run fails with the write-failure message and the system's reason after the target's
// path; the older output stays as it was and no temporary file is left.
TEST_F(Writeback, ARangeWhoseWritebackFailsFailsTheRunAndKeepsTheOlderOutput) {
    const std::vector<std::string> encrypt = {"-crypt", "big.bin"};
    const std::vector<std::string> decrypt = {"-decrypt", "big.x.vorandel"};
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string target;
        bool tight;         // in a tight memory cgroup
        bool waited;        // the call that fails waits for its range
        const char* when;   // which sync_file_range call fails, as strace counts them
        const char* error;  // with this error
        int code;
        bool syncFailsToo = false;  // and so does the commit's sync, with ENOSPC
    } cases[] = {
        {"encryption, the first range started", encrypt, "big.bin.vorandel", false, false, "1",
         "EIO", EIO},
        {"decryption, a later range started", decrypt, "big.x", false, false, "2", "ENOSPC",
         ENOSPC},
        {"encryption in a tight cgroup, a range started", encrypt, "big.bin.vorandel", true, false,
         "2", "EDQUOT", EDQUOT},
        {"encryption in a tight cgroup, the first range waited for", encrypt, "big.bin.vorandel",
         true, true, "3", "EIO", EIO},
        {"decryption in a tight cgroup, the first range waited for", decrypt, "big.x", true, true,
         "3", "ENOSPC", ENOSPC},
        // The range's error came first, and is the reason given.
        {"encryption, a range started, then the commit's sync", encrypt, "big.bin.vorandel", false,
         false, "1", "EIO", EIO, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<MemoryCgroup> cgroup;
        if (c.tight && !(cgroup = tightCgroup())) {
            continue;
        }
        const std::map<std::string, Bytes> before = contentsOf(dir_.path());
        std::vector<std::string> injections = {
            "-e", "inject=sync_file_range:error=" + std::string(c.error) + ":when=" + c.when};
        if (c.syncFailsToo) {
            injections.insert(injections.end(), {"-e", "inject=fsync:error=ENOSPC:when=1"});
        }
        const TracedRun traced =
            traceRun(dir_.path(), c.arguments, "sync_file_range,fsync", injections,
                     cgroup ? cgroup->wrapper() : std::vector<std::string>{});
        const std::vector<Syscall> injected = injectedCalls(traced.calls);
        ASSERT_EQ(injected.size(), c.syncFailsToo ? 2u : 1u) << "fewer calls than the case needs";
        EXPECT_EQ(waitsForItsRange(injected[0]), c.waited) << injected[0].arguments;
        EXPECT_EQ(traced.result.exitStatus, 1);
        EXPECT_EQ(traced.result.output, WRITE_FAILED);
        EXPECT_EQ(traced.result.errors,
                  "vorandel: " + c.target + ": " + systemReason(c.code) + "\n");
        EXPECT_TRUE(contentsOf(dir_.path()) == before) << "a file changed, or one was added";
    }
}

// sync_file_range failing because the call does not apply here loses nothing, and is no
// failure: ENOSYS (a kernel or an emulator without it), EINVAL (flags or a range it does not
// take), ESPIPE (a file that is no regular one), in every call, the waits too where a cgroup
// bounds the cache; the commit's sync does the work. A call that a signal interrupts (EINTR)
// is made again.
TEST_F(Writeback, ARangeCallThatDoesNotApplyHereIsNoFailure) {
    const std::unique_ptr<MemoryCgroup> cgroup = tightCgroup();
    const char* firstWait = cgroup ? "3" : "1";  // with no cgroup, the first start
    const std::pair<const char*, const char*> cases[] = {
        {"ENOSYS", "1+"}, {"EINVAL", "1+"}, {"ESPIPE", "1+"}, {"EINTR", firstWait}};
    for (const auto& [error, when] : cases) {
        SCOPED_TRACE(std::string(error) + (cgroup ? " in a tight cgroup" : ""));
        const TracedRun traced =
            traceRun(dir_.path(), {"-crypt", "big.bin"}, "sync_file_range",
                     {"-e", "inject=sync_file_range:error=" + std::string(error) + ":when=" + when},
                     cgroup ? cgroup->wrapper() : std::vector<std::string>{});
        EXPECT_EQ(traced.result.exitStatus, 0);
        EXPECT_EQ(traced.result.output, "");
        EXPECT_EQ(traced.result.errors, "");
        EXPECT_TRUE(readFile(dir_ / "big.bin.vorandel") == largeCiphertext());
        writeFile(dir_ / "big.bin.vorandel", "an older ciphertext");
        const std::vector<Syscall> injected = injectedCalls(traced.calls);
        ASSERT_FALSE(injected.empty());
        EXPECT_EQ(waitsForItsRange(injected.back()), cgroup != nullptr);
        if (std::string(error) == "EINTR") {
            // The call after the interrupted one is the same call again, and goes through.
            auto again = std::find_if(traced.calls.begin(), traced.calls.end(),
                                      [](const Syscall& call) { return isInjected(call); });
            ASSERT_NE(++again, traced.calls.end());
            EXPECT_EQ(again->arguments, injected[0].arguments);
            EXPECT_EQ(again->result, "0");
        }
    }
}

// The blocks of the disk that hold bytes [from, to) of `file`, and the size of a block.
std::vector<std::uint64_t> blocksHolding(const fs::path& file, std::uint64_t from, std::uint64_t to,
                                         int& blockBytes) {
    std::vector<std::uint64_t> blocks;
    const int handle = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0 || ::ioctl(handle, FIGETBSZ, &blockBytes) != 0 || blockBytes <= 0) {
        ADD_FAILURE() << "cannot map " << file;
    } else {
        for (std::uint64_t offset = from; offset < to; offset += blockBytes) {
            int block = static_cast<int>(offset / blockBytes);
            if (::ioctl(handle, FIBMAP, &block) != 0 || block == 0) {
                ADD_FAILURE() << "no block for offset " << offset;
                break;
            }
            blocks.push_back(static_cast<std::uint64_t>(block));
        }
    }
    if (handle >= 0) {
        ::close(handle);
    }
    return blocks;
}

// Takes the pages of these blocks out of the disk's image file, which then holds them as a
// hole: on a tmpfs without room, writing one of them fails.
bool punchOut(const fs::path& image, const std::vector<std::uint64_t>& blocks, int blockBytes) {
    const int handle = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    bool punched = handle >= 0;
    for (const std::uint64_t block : blocks) {
        punched = punched && ::fallocate(handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                                         static_cast<off_t>(block * blockBytes), blockBytes) == 0;
    }
    if (handle >= 0) {
        ::close(handle);
    }
    return punched;
}

bool syncFileSystemOf(const fs::path& folder) {
    const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = handle >= 0 && ::syncfs(handle) == 0;
    if (handle >= 0) {
        ::close(handle);
    }
    return synced;
}

// A real disk that runs out of room for a moment, as a thin pool does: ext4 on a loop device
// whose image lies on a tmpfs with no room left, where the blocks that bytes 12 to 20 MiB of
// the output will take have no page, so writing them back fails with ENOSPC, while every
// other block is written. (A file of the output's size is written and removed first: its
// blocks, which the output then takes, show where the hole goes.) In a memory cgroup that
// bounds the output's cache, the wait for that range takes the error and the commit's sync
// finds nothing wrong; with memory to spare, the commit's sync reports it. Either way the run
// fails with the system's reason and keeps the older output.
TEST_F(Writeback, ADiskThatRunsOutOfRoomForAMomentFailsTheRunAndKeepsTheOlderOutput) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounting a disk needs root";
    }
    const Bytes& ciphertext = largeCiphertext();
    for (const bool tight : {true, false}) {
        SCOPED_TRACE(tight ? "in a tight cgroup" : "with memory to spare");
        std::unique_ptr<MemoryCgroup> cgroup;
        if (tight && !(cgroup = tightCgroup())) {
            continue;
        }
        ScratchDirectory folder;
        SmallFileSystem backing(folder / "backing", "160m");
        if (!backing.mounted()) {
            GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
        }
        const LoopDisk disk(backing.path(), "ext4");
        if (!disk.mounted()) {
            GTEST_SKIP() << disk.why();
        }
        const fs::path work = disk.path();
        writeKeyFile(work / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
        writeFile(work / "big.bin", largePlaintext());
        writeFile(work / "big.bin.vorandel", "an older ciphertext");
        writeFile(work / "place", Bytes(ciphertext.size(), '\0'));
        ASSERT_TRUE(syncFileSystemOf(work));
        int blockBytes = 0;
        const std::vector<std::uint64_t> hole =
            blocksHolding(work / "place", 12 * MIB, 20 * MIB, blockBytes);
        fs::remove(work / "place");
        ASSERT_TRUE(syncFileSystemOf(work));
        ASSERT_TRUE(punchOut(disk.image(), hole, blockBytes));
        ASSERT_TRUE(backing.leaveNoRoom());
        const std::map<std::string, Bytes> before = contentsOf(work);

        RunOptions options;
        if (cgroup) {
            options.wrapper = cgroup->wrapper();
        }
        const RunResult result = runVorandel(work, {"-crypt", "big.bin"}, options);
        if (result.exitStatus == 0 && readFile(work / "big.bin.vorandel") == ciphertext) {
            GTEST_SKIP() << "the output took other blocks than the file before it, and missed "
                            "the hole the test made for it";
        }
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, WRITE_FAILED);
        EXPECT_TRUE(result.errors == "vorandel: big.bin.vorandel: " + systemReason(ENOSPC) + "\n" ||
                    result.errors == "vorandel: big.bin.vorandel: " + systemReason(EIO) + "\n")
            << result.errors;
        EXPECT_TRUE(contentsOf(work) == before) << "a file changed, or one was added";
    }
}

}  // namespace
}  // namespace vorandel::test
