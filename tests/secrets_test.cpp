// End-to-end: the key does not outlive its use. The program is stopped under gdb as it exits,
// and its memory is searched for the key file's digits, the key's bytes, the master key, and
// the subkeys as the record and the schedules hold them, for -crypt, -decrypt and -init; none
// of them may be left, whichever way the run ended. The key file's text goes sooner, as soon
// as the key is read. A preloaded library keeps every block the program frees from being
// handed out again, so that a copy left in freed memory is still there to be found, and not
// hidden by whatever the allocator happened to put over it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include "platform/hex_text.h"
#include "support/program_runs.h"
#include "support/test_support.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

// Stops the program as it calls exit, or at the function STOP_AT names, and prints where in
// its writable memory each pattern stands: the key file's digits, read from the key file then
// (so that a new key counts too), and the 16 bytes they spell, most significant first, as the
// key is drawn; at exit also the master key's words, and those in the environment as
// PATTERNS="name=hex ...". The program runs with the library PRELOAD names preloaded.
const char SEARCH_SCRIPT[] = R"(
import os
import struct
import gdb
gdb.execute("set pagination off")
if os.environ.get("PRELOAD"):
    gdb.execute("set environment LD_PRELOAD " + os.environ["PRELOAD"])
# At exit, before anything that runs at the end of the process can overwrite what is left.
stop_at = os.environ.get("STOP_AT", "exit")
gdb.execute("break " + stop_at)
gdb.execute("run")
inferior = gdb.selected_inferior()
digits = open("vorandel.masterkey", "rb").read()[34:66]
patterns = [("digits", digits.hex()), ("keyBytes", digits.decode())]
if stop_at == "exit":
    words = [int(digits[8 * k:8 * k + 8], 16) for k in range(4)]
    patterns += [entry.split("=") for entry in os.environ.get("PATTERNS", "").split()]
    patterns += [("masterKey", struct.pack("=4I", *words).hex())]
for line in open("/proc/%d/maps" % inferior.pid):
    fields = line.split()
    start, end = (int(bound, 16) for bound in fields[0].split("-"))
    if "rw" not in fields[1]:
        continue
    for name, pattern in patterns:
        wanted = bytes.fromhex(pattern)
        at = start
        while at < end:
            try:
                found = inferior.search_memory(at, end - at, wanted)
            except gdb.error:
                break
            if found is None:
                break
            print("FOUND %s at %x in %s" % (name, found, fields[-1] if len(fields) > 5 else "anonymous"))
            at = found + 1
gdb.execute("kill")
)";

#if defined(VORANDEL_KEEP_FREED_LIBRARY)
const char KEEP_FREED_LIBRARY[] = VORANDEL_KEEP_FREED_LIBRARY;
#else
const char KEEP_FREED_LIBRARY[] = "";  // a static cross build takes no preloaded library
#endif

std::string hexOf(const void* bytes, std::size_t size) {
    std::string text;
    platform::appendLowerHex(text, static_cast<const unsigned char*>(bytes), size);
    return text;
}

class Secrets : public ProgramRuns {
  protected:
    void SetUp() override {
#if defined(VORANDEL_SANITIZED)
        GTEST_SKIP() << "a sanitizer's shadow memory is too large to search";
#endif
        if (!hasCommand("gdb")) {
            GTEST_SKIP() << "needs gdb (Debian: gdb)";
        }
        ProgramRuns::SetUp();
        writeFile(scriptFolder_ / "search.py", SEARCH_SCRIPT);
    }

    // The places where the key, or the subkeys of `digits` where given and those digits
    // themselves, stand in the memory of the run of `arguments` as it ends.
    std::vector<std::string> keyLeftBy(const std::vector<std::string>& arguments,
                                       const std::string& digits = {},
                                       const std::string& stopAt = "exit") {
        std::string patterns = "PATTERNS=";
        if (!digits.empty()) {
            const SubkeyTable subkeys = contextFor(keyFromDigits(digits)).subkeys;
            patterns +=
                "givenDigits=" + hexOf(digits.data(), digits.size()) +
                " firstSubkeys=" + hexOf(subkeys.data(), 4 * sizeof subkeys[0]) +
                " lastSubkeys=" + hexOf(subkeys.data() + SUBKEY_COUNT - 4, 4 * sizeof subkeys[0]);
        }
        RunOptions options;
        options.wrapper = {"env",
                           patterns,
                           "STOP_AT=" + stopAt,
                           std::string("PRELOAD=") + KEEP_FREED_LIBRARY,
                           "gdb",
                           "-q",
                           "-nx",
                           "-batch",
                           "-x",
                           (scriptFolder_ / "search.py").string(),
                           "--args"};
        const RunResult result = run(arguments, options);
        std::vector<std::string> found;
        std::istringstream lines(result.output);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("FOUND ", 0) == 0) {
                found.push_back(line);
            }
        }
        EXPECT_NE(result.output.find("Breakpoint 1, "), std::string::npos)
            << "gdb did not stop the program at " << stopAt << ": " << result.output
            << result.errors;
        return found;
    }

    ScratchDirectory scriptFolder_;
};

TEST_F(Secrets, NoCopyOfTheKeyOutlivesTheRun) {
    const std::vector<std::string> none;
    EXPECT_EQ(keyLeftBy({"-crypt", "notes.txt"}, KEY_DIGITS), none);
    writeFile(dir_ / "large.bin", randomBytes(9 * 1024 * 1024 + 5, 8));
    EXPECT_EQ(keyLeftBy({"-crypt", "large.bin"}, KEY_DIGITS), none);
    EXPECT_EQ(keyLeftBy({"-decrypt", "notes.txt.vorandel"}, KEY_DIGITS), none);
    // Failed runs, after the key was expanded: a bad padding, and an input that is not there,
    // where nothing after the key takes the memory it had.
    writeFile(dir_ / "bad.vorandel", randomBytes(64, 9));
    EXPECT_EQ(keyLeftBy({"-decrypt", "bad.vorandel"}, KEY_DIGITS), none);
    EXPECT_EQ(keyLeftBy({"-crypt", "absent.txt"}, KEY_DIGITS), none);
    // A new key, which the script reads from the key file as the run ends.
    EXPECT_EQ(keyLeftBy({"-crypt", "notes.txt", "-init"}), none);
    // A new key in place of another user's key, which is copied into the backup: neither the
    // new key nor the one copied is left.
    if (::geteuid() == 0) {
        fs::remove(dir_ / "vorandel.masterkey.~1~");
        writeKeyFile(dir_ / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
        ASSERT_EQ(::chown((dir_ / "vorandel.masterkey").c_str(), 4000, 4000), 0);
        EXPECT_EQ(keyLeftBy({"-crypt", "notes.txt", "-init"}, KEY_DIGITS), none);
        EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));
    }
}

// Freed and then zeroed by the buffers the run allocates next, the key file's text would look
// gone at exit even if it were never wiped; stopped as the key is expanded, just after it was
// read, the run has allocated nothing yet that could take its place.
TEST_F(Secrets, TheKeyFilesTextIsGoneOnceTheKeyIsRead) {
    const std::vector<std::string> none;
    const std::string keyRead = "vorandel::CipherContext::expandKey";
    writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
    EXPECT_EQ(keyLeftBy({"-crypt", "notes.txt"}, {}, keyRead), none);
    EXPECT_EQ(keyLeftBy({"-decrypt", "notes.txt.vorandel"}, {}, keyRead), none);
    EXPECT_EQ(keyLeftBy({"-crypt", "notes.txt", "-init"}, {}, keyRead), none);
}

// A new key is written, then read back as any key is: stopped as it is about to be read, the
// run holds nothing of the key it drew, neither its bytes nor the text made of them, wherever
// they stood, on the stack or in a buffer the text outgrew.
TEST_F(Secrets, ANewKeyIsGoneOnceItIsWritten) {
    const std::vector<std::string> none;
    EXPECT_EQ(
        keyLeftBy({"-crypt", "notes.txt", "-init"}, {}, "vorandel::CipherContext::loadMasterKey"),
        none);
}

}  // namespace
}  // namespace vorandel::test
