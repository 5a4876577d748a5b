// End-to-end: the key does not outlive its use. The program is stopped under gdb as it exits,
// and its memory is searched for the key file's digits, the key's bytes, the master key, and
// the subkeys as the record and the schedules hold them, for -crypt, -decrypt and -init; none
// of them may be left, whichever way the run ended. The key file's text goes sooner, as soon
// as the key is read. A preloaded library keeps every block the program frees from being
// handed out again, so that a copy left in freed memory is still there to be found, and not
// hidden by whatever the allocator happened to put over it. While the key is in use, every
// page of the memory that holds it is locked, out of the swap: the run's key context, stopped
// under gdb, and secrets and bulk schedules in the test process, across pages' bounds.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "cipher/bulk_transform.h"
#include "cipher/cipher_internal.h"
#include "platform/hex_text.h"
#include "platform/secret_wipe.h"
#include "support/files.h"
#include "support/keys.h"
#include "support/program_runs.h"
#include "support/run_program.h"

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

std::uintptr_t pageBytes() {
    return static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
}

// Why this process cannot see whether memory is locked, or nothing where it can: under a
// sanitizer, whose runtime takes mlock and locks nothing, where a limit leaves an ordinary user
// less than a few pages to lock, and where the system shows no /proc/self/smaps.
std::string whyLockingCannotBeSeen() {
#if defined(VORANDEL_SANITIZED)
    return "a sanitizer's runtime takes the program's mlock and locks nothing";
#else
    rlimit limit{};
    ::getrlimit(RLIMIT_MEMLOCK, &limit);
    if (::geteuid() != 0 && limit.rlim_cur < 64 * pageBytes()) {
        return "RLIMIT_MEMLOCK lets this user lock too little memory";
    }
    if (!std::ifstream("/proc/self/smaps")) {
        return "this system shows no /proc/self/smaps";
    }
    return {};
#endif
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

// Stops the program as its context starts the encryption, and prints where the context lies and
// which of the pages it touches are not locked in memory: "CONTEXT <address> ACROSS" where it
// crosses a page's bound, then "UNLOCKED <page numbers>". A first run finds where the context
// lies; the environment, at the top of the stack, is then grown so that a second run finds
// it half over a bound. x86-64 or aarch64: the context is the first argument.
const char CONTEXT_SCRIPT[] = R"(
import os
import gdb
gdb.execute("set pagination off")
size = int(os.environ["CONTEXT_BYTES"])
page = os.sysconf("SC_PAGE_SIZE")
gdb.execute("break *'vorandel::CipherContext::encryptFile(char const*)'")
argument = "$x0" if "aarch64" in gdb.selected_inferior().architecture().name() else "$rdi"

def context_at(padding):
    gdb.execute("set environment VORANDEL_TEST_PADDING " + "p" * (padding + 1))
    gdb.execute("run")
    return int(gdb.parse_and_eval(argument)) & 0xFFFFFFFFFFFFFFFF

def crosses(address):
    return address // page != (address + size - 1) // page

wanted = page - size // 2
address = context_at(0)
for attempt in range(3):
    if crosses(address):
        break
    padding = (address % page - wanted) % page
    gdb.execute("kill")
    address = context_at(padding)
print("CONTEXT %x%s" % (address, " ACROSS" if crosses(address) else ""))
locked = []
start = end = 0
for line in open("/proc/%d/smaps" % gdb.selected_inferior().pid):
    fields = line.split()
    if "-" in fields[0] and not fields[0].endswith(":"):
        start, end = (int(bound, 16) for bound in fields[0].split("-"))
    elif fields[0] == "VmFlags:" and "lo" in fields[1:]:
        locked.append((start, end))
first = address // page * page
unlocked = [str((at - first) // page) for at in range(first, address + size, page)
            if not any(low <= at and at + page <= high for low, high in locked)]
print("UNLOCKED " + " ".join(unlocked))
gdb.execute("kill")
)";

// The context a run keeps its key in is kept out of the swap, every page of it: the program is
// stopped with it lying across a page's bound, and both pages must be locked.
TEST_F(Secrets, EveryPageOfTheRunsKeyContextIsLocked) {
    if (const std::string why = whyLockingCannotBeSeen(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    writeFile(scriptFolder_ / "context.py", CONTEXT_SCRIPT);
    RunOptions options;
    options.wrapper = {"env",   "CONTEXT_BYTES=" + std::to_string(sizeof(CipherContext)),
                       "gdb",   "-q",
                       "-nx",   "-batch",
                       "-x",    (scriptFolder_ / "context.py").string(),
                       "--args"};
    const RunResult result = run({"-crypt", "notes.txt"}, options);
    std::istringstream lines(result.output);
    std::string where;
    std::string unlocked = "(none printed)";
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("CONTEXT ", 0) == 0) {
            where = line;
        } else if (line.rfind("UNLOCKED", 0) == 0) {
            unlocked = line;
        }
    }
    EXPECT_NE(where.find(" ACROSS"), std::string::npos)
        << "the context was never placed across a bound: " << where << "\n"
        << result.output << result.errors;
    EXPECT_EQ(unlocked, "UNLOCKED ") << where;
}

// The mappings of this process that are locked in memory: those whose VmFlags in
// /proc/self/smaps say "lo". Locking part of a mapping splits it, so that each locked range is a
// mapping of its own there.
std::vector<std::pair<std::uintptr_t, std::uintptr_t>> lockedMappings() {
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> locked;
    std::ifstream smaps("/proc/self/smaps");
    unsigned long start = 0;
    unsigned long end = 0;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long first = 0;
        unsigned long last = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &first, &last) == 2) {
            start = first;
            end = last;
        } else if (line.rfind("VmFlags:", 0) == 0) {
            std::istringstream flags(line.substr(8));
            for (std::string flag; flags >> flag;) {
                if (flag == "lo") {
                    locked.emplace_back(start, end);
                }
            }
        }
    }
    return locked;
}

// The pages that `size` bytes from `bytes` touch which are not locked in memory, by their
// number from the first.
std::vector<std::uintptr_t> unlockedPagesOf(const void* bytes, std::size_t size) {
    const auto locked = lockedMappings();
    const auto start = reinterpret_cast<std::uintptr_t>(bytes) / pageBytes() * pageBytes();
    std::vector<std::uintptr_t> unlocked;
    for (std::uintptr_t page = start; page < reinterpret_cast<std::uintptr_t>(bytes) + size;
         page += pageBytes()) {
        if (std::none_of(locked.begin(), locked.end(), [&](const auto& range) {
                return range.first <= page && page + pageBytes() <= range.second;
            })) {
            unlocked.push_back((page - start) / pageBytes());
        }
    }
    return unlocked;
}

// Pages of their own, unlocked, for a secret placed in them on purpose.
class FreshPages {
  public:
    explicit FreshPages(std::size_t count)
        : size_(count * pageBytes()),
          bytes_(static_cast<unsigned char*>(::mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0))) {}
    ~FreshPages() {
        if (bytes_ != MAP_FAILED) {
            ::munmap(bytes_, size_);
        }
    }
    FreshPages(const FreshPages&) = delete;
    FreshPages& operator=(const FreshPages&) = delete;

    bool made() const { return bytes_ != MAP_FAILED; }
    unsigned char* at(std::size_t offset) const { return bytes_ + offset; }

  private:
    std::size_t size_;
    unsigned char* bytes_;
};

// Every page that a secret touches is kept out of the swap, however it lies across their
// bounds, a key context across one under the guard that wipes it among them; the pages beside
// it are left as they were.
TEST(KeptOutOfSwap, EveryPageASecretTouchesIsLocked) {
    if (const std::string why = whyLockingCannotBeSeen(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const std::size_t page = pageBytes();
    const struct {
        const char* what;
        std::size_t offset;  // from the start of the second of six fresh pages
        std::size_t size;
        std::vector<std::uintptr_t> unlocked;  // of the six
    } cases[] = {
        {"two bytes across a bound", page - 1, 2, {0, 3, 4, 5}},
        {"a key context across a bound", page - 16, sizeof(CipherContext), {0, 3, 4, 5}},
        {"up to a bound", page - 100, 100, {0, 2, 3, 4, 5}},
        {"one whole page", 0, page, {0, 2, 3, 4, 5}},
        {"three pages and a few bytes", 100, 3 * page, {0, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const FreshPages pages(6);
        ASSERT_TRUE(pages.made());
        platform::keepOutOfSwap(pages.at(page + c.offset), c.size);
        EXPECT_EQ(unlockedPagesOf(pages.at(0), 6 * page), c.unlocked);
    }

    // The guard that a run keeps its context under.
    const FreshPages pages(3);
    ASSERT_TRUE(pages.made());
    auto* context = new (pages.at(page - 16)) CipherContext{};
    {
        const platform::WipedOnLeaving wiped(context, sizeof *context);
        context->masterKey = keyFromDigits(KEY_DIGITS);
        EXPECT_EQ(unlockedPagesOf(pages.at(0), 3 * page), std::vector<std::uintptr_t>{2});
    }
    EXPECT_EQ(context->masterKey, (MasterKey{}));
}

// The schedule that a bulk transform expands the subkeys into is kept out of the swap, every
// page of it, where it lies across a page's bound too: transforms are made, and kept, until the
// schedule of one crosses a bound.
TEST(KeptOutOfSwap, EveryPageOfABulkScheduleIsLocked) {
    if (const std::string why = whyLockingCannotBeSeen(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    const SubkeyTable subkeys = contextFor(keyFromDigits(KEY_DIGITS)).subkeys;
    std::vector<std::unique_ptr<BulkTransform>> transforms;
    transforms.reserve(256);
    bool acrossABound = false;
    while (!acrossABound && transforms.size() < 256) {
        transforms.push_back(std::make_unique<BulkTransform>(subkeys, ENCRYPT));
        const BulkSchedule& schedule = transforms.back()->schedule();
        const auto first = reinterpret_cast<std::uintptr_t>(&schedule) / pageBytes();
        const auto last = (reinterpret_cast<std::uintptr_t>(&schedule + 1) - 1) / pageBytes();
        acrossABound = first != last;
        SCOPED_TRACE(::testing::Message()
                     << "schedule " << transforms.size() << " at " << &schedule);
        EXPECT_EQ(unlockedPagesOf(&schedule, sizeof schedule), std::vector<std::uintptr_t>{});
    }
    EXPECT_TRUE(acrossABound) << "no schedule of " << transforms.size() << " crossed a bound";
}

}  // namespace
}  // namespace vorandel::test
