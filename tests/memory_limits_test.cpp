// End-to-end: under the limits that machines set on memory, a bound on the address space and
// a memory cgroup, a run writes the right output or fails with the out-of-memory message and
// leaves the folder as it was. It never dies of the limit, which would leave its temporary
// file and, decrypting, partial plaintext.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/memory_cgroup.h"
#include "support/program_runs.h"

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
    expectOutputOrMessageInCgroups({16, 20, 24, 30}, LimitOn::RunsOwnCgroup);
}

// A limit on the cgroup above the run's, none on the run's own, bounds the run just the same.
TEST_F(MemoryLimits, ALimitOnTheParentCgroupSizesTheRunAsItsOwnWould) {
    expectOutputOrMessageInCgroups({16, 24}, LimitOn::ParentCgroup);
}

// Under a memory cgroup that leaves little room beside the ring, each range of the output is
// waited for at the disk and let go from the cache as the run goes on, so that its dirty pages
// never fill the cgroup; with memory to spare, writeback is only started, and nothing waits
// for the disk before the commit.
TEST_F(MemoryLimits, UnderATightCgroupTheOutputsPagesAreLetGoAsTheyAreWritten) {
#if defined(VORANDEL_SANITIZED)
    GTEST_SKIP() << "a sanitizer's own memory is charged to the cgroup that the program sizes";
#endif
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making a memory cgroup needs root";
    }
    if (!hasCommand("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    const Bytes plaintext = randomBytes(40 * 1024 * 1024 + 5, 79);
    writeFile(dir_ / "big.bin", plaintext);
    const fs::path log = dir_.path().parent_path() / (dir_.path().filename().string() + ".log");
    for (const bool tight : {true, false}) {
        SCOPED_TRACE(tight ? "in a cgroup of 24 MiB" : "with memory to spare");
        const MemoryCgroup cgroup(tight ? 24 * 1024 * 1024 : std::uint64_t{1} << 40,
                                  LimitOn::RunsOwnCgroup);
        if (!cgroup.made()) {
            GTEST_SKIP() << "this machine lets the test make no memory cgroup";
        }
        RunOptions options;
        options.wrapper = cgroup.wrapper();
        options.wrapper.insert(options.wrapper.end(), {"strace", "-f", "-qq", "-o", log.string(),
                                                       "-e", "trace=sync_file_range,fadvise64"});
        const RunResult result = run({"-crypt", "big.bin"}, options);
        ASSERT_EQ(result.exitStatus, 0) << result.output << result.errors;
        EXPECT_TRUE(readFile(dir_ / "big.bin.vorandel") == encrypted(plaintext));
        fs::remove(dir_ / "big.bin.vorandel");
        const Bytes calls = readFile(log);
        fs::remove(log);
        const bool waited = calls.find("SYNC_FILE_RANGE_WAIT_AFTER") != Bytes::npos;
        const bool letGo = calls.find("POSIX_FADV_DONTNEED") != Bytes::npos;
        EXPECT_EQ(waited, tight) << calls;
        EXPECT_EQ(letGo, tight) << calls;
        EXPECT_NE(calls.find("SYNC_FILE_RANGE_WRITE"), Bytes::npos) << calls;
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
    std::vector<long> limits;
    for (long kib = 5 * 1024; kib < 8 * 1024; kib += 256) {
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
