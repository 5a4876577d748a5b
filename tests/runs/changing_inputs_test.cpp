// End-to-end: inputs that are not what their size says. A file that shrinks while it is read
// is a read failure, never a shorter output; a read that stops short before the end is asked
// again; a pseudo-file that says it holds more than it does (sysfs says 4096 bytes) is what it
// holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/files.h"
#include "support/program_runs.h"
#include "support/run_program.h"
#include "support/syscall_faults.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ChangingInputs : public ProgramRuns {};

// The reads are held back by strace while the test cuts the file short under the run, after
// the run has taken the file's size, which it does at once after making its temporary file.
TEST_F(ChangingInputs, AFileThatShrinksWhileItIsReadIsAReadFailure) {
    if (!hasCommand("strace")) {
        GTEST_SKIP() << "needs strace";
    }
    const Bytes small = randomBytes(300 * 1024 + 7, 4);
    const Bytes large = randomBytes(9 * 1024 * 1024 + 5, 5);
    const struct {
        const char* name;
        std::string operation;
        Bytes contents;
        std::string held;  // the reads that wait
    } cases[] = {
        {"the single pass, encrypting", "-crypt", small, "read:delay_enter=1000000:when=1"},
        {"the single pass, decrypting", "-decrypt", encrypted(small),
         "read:delay_enter=1000000:when=1"},
        {"the workers, encrypting", "-crypt", large, "pread64:delay_enter=1000000:when=1"},
        {"the workers, decrypting", "-decrypt", encrypted(large),
         "pread64:delay_enter=1000000:when=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string input =
            c.operation == "-crypt" ? "shrinking.bin" : "shrinking.x.vorandel";
        const std::string target =
            c.operation == "-crypt" ? "shrinking.bin.vorandel" : "shrinking.x";
        writeFile(dir_ / input, c.contents);
        writeFile(dir_ / target, "the older file");
        RunOptions options;
        options.wrapper = injectingSyscalls(c.held.substr(0, c.held.find(':')), c.held);
        options.wrapper.insert(options.wrapper.end(), {"-P", input});
        RunningVorandel run(dir_.path(), {c.operation, input}, options);
        ASSERT_TRUE(waitForTemporaryFile(dir_.path()));
        std::this_thread::sleep_for(300ms);
        fs::resize_file(dir_ / input, 100 * 1024);
        const RunResult result = run.wait();
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, READ_FAILED);
        EXPECT_TRUE(readFile(dir_ / target) == "the older file");
        fs::remove(dir_ / input);
        fs::remove(dir_ / target);
        expectEntries({"notes.txt", "vorandel.masterkey"});
    }
}

// A read that returns nothing before the file's end, as strace makes it here, is tried again:
// the rest of the file comes, and the output is whole.
TEST_F(ChangingInputs, AReadThatStopsShortBeforeTheEndIsAskedAgain) {
    const Bytes plaintext = randomBytes(300 * 1024 + 7, 6);
    writeFile(dir_ / "data.bin", plaintext);
    writeFile(dir_ / "data.x.vorandel", encrypted(plaintext));
    for (const char* when : {"2", "3"}) {
        SCOPED_TRACE(when);
        RunResult result = runFailing("read", "retval=0", {"-crypt", "data.bin"}, when, "data.bin");
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_TRUE(readFile(dir_ / "data.bin.vorandel") == encrypted(plaintext));
        result = runFailing("read", "retval=0", {"-decrypt", "data.x.vorandel"}, when,
                            "data.x.vorandel");
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_TRUE(readFile(dir_ / "data.x") == plaintext);
    }
}

// A sysfs attribute says 4096 bytes whatever it holds.
TEST_F(ChangingInputs, APseudoFileIsWhatItHolds) {
    const char* const candidates[] = {"/sys/kernel/mm/transparent_hugepage/enabled",
                                      "/sys/kernel/profiling", "/sys/power/state"};
    std::string attribute;
    for (const char* candidate : candidates) {
        std::error_code error;
        if (fs::file_size(candidate, error) == 4096 && readFile(candidate).size() < 4096) {
            attribute = candidate;
            break;
        }
    }
    if (attribute.empty()) {
        GTEST_SKIP() << "no sysfs attribute that says it holds more than it does";
    }
    fs::create_symlink(attribute, dir_ / "attribute");
    const Bytes contents = readFile(attribute);
    const RunResult result = run({"-crypt", "attribute"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(readFile(dir_ / "attribute.vorandel"), encrypted(contents));
}

}  // namespace
}  // namespace vorandel::test
