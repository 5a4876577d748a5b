// End-to-end: the order of the calls that put an output in place, as strace sees them. Each
// output is written whole, synced, and only then renamed over its target, and the rename is
// made durable by a sync of the folder; a key's backup gets its name, and that name reaches the
// disk, before the new key takes the key's name. A crash at any point then leaves the old file
// or the whole new one, and never loses the only copy of a key.
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/program_runs.h"
#include "support/run_program.h"
#include "support/syscall_log.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

const std::string TRACED =
    "openat,write,pwrite64,fsync,fdatasync,close,link,linkat,rename,renameat,renameat2";

std::vector<std::string> dataOutput(const std::string& target) {
    return {"create temporary",
            "write temporary",
            "sync temporary",
            "close temporary",
            "rename temporary to " + target,
            "sync folder"};
}

std::vector<std::string> joined(std::vector<std::string> first,
                                const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

class Durability : public ProgramRuns {
  protected:
    void SetUp() override {
        if (!hasCommand("strace")) {
            GTEST_SKIP() << "needs strace";
        }
        ProgramRuns::SetUp();
    }

    void expectSteps(const std::vector<std::string>& arguments,
                     const std::vector<std::string>& expected,
                     const std::vector<std::string>& extra = {}) {
        const TracedRun run = traceRun(dir_.path(), arguments, TRACED, extra);
        EXPECT_EQ(run.result.exitStatus, 0);
        EXPECT_EQ(durabilitySteps(run.calls), expected);
        // Never a file that someone else put under the name, nor one reached through a link.
        for (const Syscall& call : run.calls) {
            if (call.name == "openat" && call.arguments.find("O_CREAT") != std::string::npos &&
                call.arguments.find(".lock\"") == std::string::npos) {
                EXPECT_NE(call.arguments.find("O_EXCL"), std::string::npos) << call.arguments;
            }
        }
    }
};

TEST_F(Durability, ADataOutputIsSyncedBeforeItsRenameAndItsFolderAfter) {
    fs::create_directory(dir_ / "sub");
    writeFile(dir_ / "sub/notes.bin", "a few bytes");
    expectSteps({"-crypt", "sub/notes.bin"}, dataOutput("notes.bin.vorandel"));
    writeFile(dir_ / "secret.x.vorandel", encrypted(NOTES));
    expectSteps({"-decrypt", "secret.x.vorandel"}, dataOutput("secret.x"));
    // Through the workers, in chunks at their offsets.
    writeFile(dir_ / "large.bin", randomBytes(9 * 1024 * 1024 + 5, 3));
    expectSteps({"-crypt", "large.bin"}, dataOutput("large.bin.vorandel"));
}

TEST_F(Durability, AKeysBackupNameReachesTheDiskBeforeTheNewKeyTakesItsName) {
    const std::vector<std::string> newKey = {"create temporary", "write temporary",
                                             "sync temporary", "close temporary"};
    expectSteps(
        {"-crypt", "notes.txt", "-init"},
        joined(joined(newKey, {"link vorandel.masterkey as vorandel.masterkey.~1~", "sync folder",
                               "rename temporary to vorandel.masterkey", "sync folder"}),
               dataOutput("notes.txt.vorandel")));
    // Without hard links the old key is copied, and the copy synced, before its name is synced.
    fs::remove(dir_ / "notes.txt.vorandel");
    expectSteps({"-crypt", "notes.txt", "-init"},
                joined(joined(newKey, {"create backup", "write backup", "sync backup",
                                       "close backup", "sync folder",
                                       "rename temporary to vorandel.masterkey", "sync folder"}),
                       dataOutput("notes.txt.vorandel")),
                {"-e", "inject=linkat:error=EPERM"});
}

// A decrypted output that replaces a file of other bytes keeps it the same way, linked or
// copied; one of the same bytes replaces it as any output does.
TEST_F(Durability, AReplacedFilesBackupNameReachesTheDiskBeforeTheOutputTakesItsName) {
    const std::vector<std::string> output = {"create temporary", "write temporary",
                                             "sync temporary", "close temporary"};
    const std::vector<std::string> intoPlace = {"sync folder", "rename temporary to secret.x",
                                                "sync folder"};
    writeFile(dir_ / "secret.x.vorandel", encrypted(NOTES));
    writeFile(dir_ / "secret.x", "edited since");
    expectSteps({"-decrypt", "secret.x.vorandel"},
                joined(joined(output, {"link secret.x as secret.x.~1~"}), intoPlace));
    writeFile(dir_ / "secret.x", "edited again");
    expectSteps(
        {"-decrypt", "secret.x.vorandel"},
        joined(joined(output, {"create backup", "write backup", "sync backup", "close backup"}),
               intoPlace),
        {"-e", "inject=linkat:error=EPERM"});
    EXPECT_EQ(readFile(dir_ / "secret.x.~2~"), "edited again");
    expectSteps({"-decrypt", "secret.x.vorandel"}, dataOutput("secret.x"));
}

}  // namespace
}  // namespace vorandel::test
