// End-to-end: under the limits that machines set on memory, a bound on the address space and
// a memory cgroup, a run writes the right output or fails with the out-of-memory message and
// leaves the folder as it was. It never dies of the limit, which would leave its temporary
// file and, decrypting, partial plaintext.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "support/files.h"
#include "support/memory_cgroup.h"
#include "support/platform_side.h"
#include "support/program_runs.h"
#include "support/run_program.h"
#include "support/syscall_log.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

class MemoryLimits : public ProgramRuns {
  protected:
    void expectOutputOrMessageInCgroups(std::initializer_list<std::uint64_t> sizesInMiB,
                                        LimitOn limitOn);
};

// Runs that encrypt and decrypt a 40 MiB file in a memory cgroup of each of these sizes, limited
// where `limitOn` says, and checks that each writes the right output or fails with the message.
void MemoryLimits::expectOutputOrMessageInCgroups(std::initializer_list<std::uint64_t> sizesInMiB,
                                                  LimitOn limitOn) {
#if defined(VORANDEL_SANITIZED)
    // Its runtime alone takes 11 MiB of the cgroup before the program starts, and its own
    // allocator and shadow grow with the program's memory by amounts the program cannot see.
    GTEST_SKIP() << "a sanitizer's own memory is charged to the cgroup that the program sizes";
#endif
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a memory cgroup needs root";
    }
    const Bytes plaintext = randomBytes(40 * 1024 * 1024 + 5, 78);
    const Bytes ciphertext = encrypted(plaintext);
    writeFile(dir_ / "big.bin", plaintext);
    writeFile(dir_ / "big.x.vorandel", ciphertext);
    const std::vector<std::string> before = dir_.entries();
    const std::pair<std::vector<std::string>, std::pair<std::string, const Bytes*>> directions[] = {
        {{"-crypt", "big.bin"}, {"big.bin.vorandel", &ciphertext}},
        {{"-decrypt", "big.x.vorandel"}, {"big.x", &plaintext}}};
    for (std::uint64_t mib : sizesInMiB) {
        for (const auto& [arguments, expected] : directions) {
            SCOPED_TRACE(arguments[0] + " in a cgroup of " + std::to_string(mib) + " MiB");
            const MemoryCgroup cgroup(mib * 1024 * 1024, limitOn);
            if (!cgroup.made()) {
                GTEST_SKIP() << "this machine lets the test make no memory cgroup";
            }
            RunOptions options;
            options.wrapper = cgroup.wrapper();
            const RunResult result = run(arguments, options);
            if (result.exitStatus == 0) {
                EXPECT_EQ(result.output, "");
                EXPECT_TRUE(readFile(dir_ / expected.first) == *expected.second);
                fs::remove(dir_ / expected.first);
            } else {
                EXPECT_EQ(result.exitStatus, 1) << "137: killed for its memory";
                EXPECT_EQ(result.output, OUT_OF_MEMORY);
            }
            EXPECT_EQ(dir_.entries(), before);
        }
    }
}

// 16 to 30 MiB, where the ring of chunks alone would be 32 MiB.
TEST_F(MemoryLimits, AMemoryCgroupGivesTheOutputOrTheMessage) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_CGROUPS;
    }
    expectOutputOrMessageInCgroups({16, 20, 24, 30}, LimitOn::RunsOwnCgroup);
}

// A limit on the cgroup above the run's, none on the run's own, bounds the run just the same.
TEST_F(MemoryLimits, ALimitOnTheParentCgroupSizesTheRunAsItsOwnWould) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_CGROUPS;
    }
    expectOutputOrMessageInCgroups({16, 24}, LimitOn::ParentCgroup);
}

// The output's writeback calls as the log of a run shows them, in order: "start 0 16777216"
// for sync_file_range(SYNC_FILE_RANGE_WRITE) of 16 MiB from 0, "wait" for one that waits for
// its range too, "let go" for posix_fadvise(POSIX_FADV_DONTNEED).
std::vector<std::string> writebackSteps(const std::vector<Syscall>& calls) {
    std::vector<std::string> steps;
    for (const Syscall& call : calls) {
        std::vector<std::string> words;
        std::istringstream arguments(call.arguments);
        for (std::string word; std::getline(arguments, word, ',');) {
            words.push_back(word.substr(word.find_first_not_of(' ')));
        }
        if (words.size() != 4) {
            continue;
        }
        const std::string range = " " + words[1] + " " + words[2];
        if (call.name == "fadvise64" && words[3] == "POSIX_FADV_DONTNEED") {
            steps.push_back("let go" + range);
        } else if (call.name == "sync_file_range" && words[3] == "SYNC_FILE_RANGE_WRITE") {
            steps.push_back("start" + range);
        } else if (call.name == "sync_file_range") {
            steps.push_back(words[3].find("SYNC_FILE_RANGE_WAIT_AFTER") != std::string::npos
                                ? "wait" + range
                                : "other " + words[3] + range);
        }
    }
    return steps;
}

// Under a memory cgroup that leaves little room beside the ring, each range of the output is
// waited for at the disk and let go from the cache as the run goes on, so that its dirty pages
// never fill the cgroup: range n is started, then range n - 1 is waited for and let go, so that
// no more than three are in memory at once. With memory to spare, writeback is only started, in
// ranges of 16 MiB, and nothing waits for the disk before the commit. The ranges follow each
// other from the start of the output, of at most 16 MiB each. So it goes for a regular file,
// whose leading chunks the workers share out, and for a named pipe, which the sequential pass
// reads alone: it paces the output just the same.
TEST_F(MemoryLimits, UnderATightCgroupTheOutputsPagesAreLetGoAsTheyAreWritten) {
    if (OTHER_POSIX_SIDE) {
        GTEST_SKIP() << NO_CGROUPS;
    }
#if defined(VORANDEL_SANITIZED)
    GTEST_SKIP() << "a sanitizer's own memory is charged to the cgroup that the program sizes";
#endif
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a memory cgroup needs root";
    }
    if (!hasCommand("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    constexpr std::uint64_t MIB = 1024 * 1024;
    const Bytes plaintext = randomBytes(40 * MIB + 5, 79);
    writeFile(dir_ / "big.bin", plaintext);
    writeFile(dir_ / "source", plaintext);
    ASSERT_EQ(::mkfifo((dir_ / "piped.bin").c_str(), 0600), 0);
    const Bytes ciphertext = encrypted(plaintext);
    for (const bool piped : {false, true}) {
        for (const bool tight : {true, false}) {
            const std::string input = piped ? "piped.bin" : "big.bin";
            SCOPED_TRACE(input + (tight ? " in a cgroup of 24 MiB" : " with memory to spare"));
            const MemoryCgroup cgroup(tight ? 24 * MIB : std::uint64_t{1} << 40,
                                      LimitOn::RunsOwnCgroup);
            if (!cgroup.made()) {
                GTEST_SKIP() << "this machine lets the test make no memory cgroup";
            }
            std::vector<std::string> outer;
            if (piped) {
                // Whatever the run does, the writer ends within the time limit.
                outer = {"sh", "-c",
                         "timeout 120 cat " + (dir_ / "source").string() + " > " +
                             (dir_ / input).string() + " 2>/dev/null </dev/null & exec \"$@\"",
                         "sh"};
            }
            const std::vector<std::string> inCgroup = cgroup.wrapper();
            outer.insert(outer.end(), inCgroup.begin(), inCgroup.end());
            const TracedRun traced =
                traceRun(dir_.path(), {"-crypt", input}, "sync_file_range,fadvise64", {}, outer);
            ASSERT_EQ(traced.result.exitStatus, 0) << traced.result.output << traced.result.errors;
            EXPECT_TRUE(readFile(dir_ / (input + ".vorandel")) == ciphertext);
            fs::remove(dir_ / (input + ".vorandel"));

            const std::vector<std::string> steps = writebackSteps(traced.calls);
            std::vector<std::uint64_t> sizes;  // of the ranges started, in the order of the log
            std::vector<std::string> expected;
            std::uint64_t next = 0;
            for (const std::string& step : steps) {
                if (step.rfind("start ", 0) != 0) {
                    continue;
                }
                const std::uint64_t size = std::stoull(step.substr(step.rfind(' ') + 1));
                const std::string range = " " + std::to_string(next) + " " + std::to_string(size);
                expected.push_back("start" + range);
                if (tight && !sizes.empty()) {
                    const std::string before = " " + std::to_string(next - sizes.back()) + " " +
                                               std::to_string(sizes.back());
                    expected.insert(expected.end(), {"wait" + before, "let go" + before});
                }
                sizes.push_back(size);
                next += size;
                EXPECT_LE(size, 16 * MIB);
                if (!tight) {
                    EXPECT_EQ(size, 16 * MIB);
                }
            }
            EXPECT_GE(sizes.size(), tight ? 3u : 2u) << "the output's writeback was not paced";
            EXPECT_EQ(steps, expected);
        }
    }
}

// Under any limit on the address space, a run writes the right output or fails with a
// message and leaves the folder as it was; it never aborts. Below the lowest limit the
// program's libraries do not even load, which is not the program's doing.
TEST_F(MemoryLimits, AnyAddressSpaceLimitGivesTheOutputOrTheMessage) {
#if defined(VORANDEL_SANITIZED)
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit here";
#endif
    // Large enough to be shared out among workers.
    const Bytes plaintext = randomBytes(24 * 1024 * 1024 + 5, 77);
    const Bytes ciphertext = encrypted(plaintext);
    writeFile(dir_ / "big.bin", plaintext);
    writeFile(dir_ / "big.x.vorandel", ciphertext);
    const std::vector<std::string> before = dir_.entries();
    const std::pair<std::vector<std::string>, std::pair<std::string, const Bytes*>> directions[] = {
        {{"-crypt", "big.bin"}, {"big.bin.vorandel", &ciphertext}},
        {{"-decrypt", "big.x.vorandel"}, {"big.x", &plaintext}}};
    // Near the lowest, in steps finer than the span in which the program loads but its heap
    // cannot grow at all (about 80 KiB here), where even the exception that says so wants
    // memory.
    std::vector<long> limits;
    for (long kib = 5 * 1024; kib < 8 * 1024; kib += 32) {
        limits.push_back(kib * 1024);
    }
    for (long mib : {8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256, 300, 384, 500, 600}) {
        limits.push_back(mib * 1024 * 1024);
    }
    for (long limit : limits) {
        for (const auto& [arguments, expected] : directions) {
            SCOPED_TRACE(arguments[0] + " under " + std::to_string(limit / 1024) + " KiB");
            RunOptions options;
            options.maxAddressSpace = limit;
            const RunResult result = run(arguments, options);
            // 127: the dynamic loader could not start the program at all.
            if (result.exitStatus == 127) {
                EXPECT_EQ(dir_.entries(), before);
                continue;
            }
            if (result.exitStatus == 0) {
                EXPECT_EQ(result.output, "");
                EXPECT_EQ(result.errors, "");
                EXPECT_TRUE(readFile(dir_ / expected.first) == *expected.second);
                fs::remove(dir_ / expected.first);
            } else {
                EXPECT_EQ(result.exitStatus, 1);
                EXPECT_EQ(result.output, OUT_OF_MEMORY);
                EXPECT_EQ(result.errors, notices::FREE_MEMORY);
            }
            EXPECT_EQ(dir_.entries(), before);
        }
    }
}

}  // namespace
}  // namespace vorandel::test
