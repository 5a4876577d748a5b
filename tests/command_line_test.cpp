// End-to-end: the built program run in a scratch folder, checking what it prints, its exit
// status, and which files exist afterwards with what in them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/platform.h"
#include "support/test_support.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

const std::string USAGE =
    "Koristenje programa:\n"
    "\tvorandel.exe <k/d> <file> <optional>\n"
    "\t<k/d>: -crypt, -decrypt\n"
    "\t<file>: ime datoteke koja se kriptira ili dekriptira\n"
    "\t<optional>: -init => kod kriptiranja, generira novi kljuc\n"
    "\n";
const std::string MISSING_KEY = "Ne postoji datoteka \"vorandel.maskerkey\" !!!\n";
const std::string MALFORMED_KEY = "Neispravna datoteka \"vorandel.masterkey\" !!!\n";
const std::string KEY_NOT_CREATED = "Nemoguce stvoriti datoteku \"vorandel.maskerkey\" !!!\n";
const std::string NO_RANDOM = "Nemoguce generirati kljuc!!\n";
const std::string WRITE_FAILED = "Greska pri upisu u datoteku!!\n";
const std::string READ_FAILED = "Greska pri citanju datoteke!!\n";
const std::string BAD_CIPHERTEXT = "Neispravna kriptirana datoteka ili pogresan kljuc!!\n";
const std::string OUTPUT_IS_INPUT = "Izlazna datoteka ne smije biti ista kao ulazna!!\n";

std::string openFailed(const std::string& name) {
    return "Datoteka \"" + name + "\" ne moze se otvoriti\n";
}

const std::string KEY_DIGITS = "8d116ece1738f7d93d9c172411e20b8f";
const std::string OTHER_KEY_DIGITS = "830e07bc1e398f1012bd4acefaecbd38";

unsigned permissions(const fs::path& path) {
    struct stat status {};
    ::stat(path.c_str(), &status);
    return status.st_mode & 07777u;
}

unsigned currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

class CommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        writeFile(dir_ / "vorandel.masterkey", keyFileFor(KEY_DIGITS));
        writeFile(dir_ / "notes.txt", NOTES);
    }

    RunResult run(const std::vector<std::string>& arguments, const RunOptions& options = {}) {
        return runVorandel(dir_.path(), arguments, options);
    }

    // The encrypted file the format prescribes for `plaintext` under `digits`.
    static Bytes encrypted(const Bytes& plaintext, const std::string& digits = KEY_DIGITS) {
        return encryptedFile(keyFromDigits(digits), plaintext);
    }

    // Whole blocks encrypted as they stand, for ciphertexts whose last block is malformed.
    static Bytes encryptedBlocks(const Bytes& blocks) {
        return transformWithKey(keyFromDigits(KEY_DIGITS), blocks, ENCRYPT);
    }

    void expectEntries(std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        EXPECT_EQ(dir_.entries(), names);
    }

    // Runs the program with system calls failing as `failing` says.
    RunResult runFailing(const std::string& syscalls, const std::string& error,
                         const std::vector<std::string>& arguments, const std::string& when = {},
                         const std::string& path = {}) {
        RunOptions options;
        options.wrapper = failingSyscalls(syscalls, error, when, path);
        return run(arguments, options);
    }

    ScratchDirectory dir_;
    const Bytes NOTES = "Sastanak u petak u 10 sati, soba 3.\nPonijeti izvjestaj.\n";
};

// ---- Command line -------------------------------------------------------------------------

TEST_F(CommandLine, UnacceptedCommandLinesPrintUsageAndTouchNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-crypt"},
        {"notes.txt"},
        {"-crypt", "notes.txt", "-init", "extra"},
        {"-decrypt", "notes.txt", "-init", "extra"},
        {"-crypt", "notes.txt", "-INIT"},
        {"-crypt", "notes.txt", "init"},
        {"-crypt", "notes.txt", "-init2"},
        {"-crypt", "notes.txt", ""},
        {"-Crypt", "notes.txt"},
        {"-DECRYPT", "notes.txt"},
        {"crypt", "notes.txt"},
        {"-c", "notes.txt"},
        {"-dec", "notes.txt"},
        {"/crypt", "notes.txt"},
        {"", "notes.txt"},
        {"-init", "notes.txt"},
    };
    for (const auto& arguments : cases) {
        std::string joined;
        for (const auto& a : arguments) {
            joined += "[" + a + "]";
        }
        SCOPED_TRACE(joined);
        const RunResult result = run(arguments);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, USAGE);
        expectEntries({"notes.txt", "vorandel.masterkey"});
        EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    }
}

TEST_F(CommandLine, EncryptsBesideTheInputAndSucceedsSilently) {
    writeFile(dir_ / "notes.txt.vorandel", "an older encryption");
    const RunResult result = run({"-crypt", "notes.txt"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), encrypted(NOTES));
    EXPECT_EQ(readFile(dir_ / "notes.txt"), NOTES);
    EXPECT_EQ(permissions(dir_ / "notes.txt.vorandel"), 0666u & ~currentUmask());
    expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey"});

    writeFile(dir_ / "notes", "");
    EXPECT_EQ(run({"-crypt", "notes"}).exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "notes.vorandel"), encrypted(""));
}

TEST_F(CommandLine, DecryptsAndReplacesAnOlderPlaintext) {
    writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
    writeFile(dir_ / "notes.txt", "an older version");
    const RunResult result = run({"-decrypt", "notes.txt.vorandel", "-init"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(readFile(dir_ / "notes.txt"), NOTES);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS))
        << "-init means nothing after -decrypt";
    expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey"});
}

TEST_F(CommandLine, InitAsTheOnlyOtherArgumentIsAFileName) {
    const RunResult result = run({"-crypt", "-init"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, openFailed("-init"));
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
}

TEST_F(CommandLine, MissingOrEmptyFileNamesCannotBeOpened) {
    for (const std::string operation : {"-crypt", "-decrypt"}) {
        for (const std::string name : {"", "absent.txt", "absent.txt.vorandel"}) {
            SCOPED_TRACE(operation + " [" + name + "]");
            const RunResult result = run({operation, name});
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_EQ(result.output, openFailed(name));
            expectEntries({"notes.txt", "vorandel.masterkey"});
        }
    }
}

TEST_F(CommandLine, ADirectoryIsNotAnInputFile) {
    fs::create_directory(dir_ / "folder.d");
    for (const std::string operation : {"-crypt", "-decrypt"}) {
        const RunResult result = run({operation, "folder.d"});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, openFailed("folder.d"));
    }
    expectEntries({"folder.d", "notes.txt", "vorandel.masterkey"});
}

// ---- Key file -----------------------------------------------------------------------------

TEST_F(CommandLine, WithoutAKeyFileNothingIsOpened) {
    fs::remove(dir_ / "vorandel.masterkey");
    writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
    for (const auto& arguments : {std::vector<std::string>{"-crypt", "notes.txt"},
                                  std::vector<std::string>{"-decrypt", "notes.txt.vorandel"}}) {
        const RunResult result = run(arguments);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, MISSING_KEY);
    }
    expectEntries({"notes.txt", "notes.txt.vorandel"});
}

TEST_F(CommandLine, InitWritesAFreshOwnerOnlyKeyAndEncryptsUnderIt) {
    const RunResult result = run({"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");

    const Bytes keyFile = readFile(dir_ / "vorandel.masterkey");
    ASSERT_EQ(keyFile.size(), 102u);
    EXPECT_EQ(keyFile.substr(0, 34), "-------BEGIN VORANDEL KEY-------\r\n");
    EXPECT_EQ(keyFile.substr(66), "\r\n--------END VORANDEL KEY--------\r\n");
    const std::string digits = keyFile.substr(34, 32);
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << digits;
    EXPECT_NE(digits, KEY_DIGITS);
    EXPECT_EQ(permissions(dir_ / "vorandel.masterkey"), 0600u);

    EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), encrypted(NOTES, digits));
    expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey"});

    EXPECT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    EXPECT_NE(readFile(dir_ / "vorandel.masterkey"), keyFile) << "each run draws a new key";
}

TEST_F(CommandLine, AKeyFileThatCannotBeReplacedStopsTheRun) {
    fs::remove(dir_ / "vorandel.masterkey");
    fs::create_directory(dir_ / "vorandel.masterkey");
    const RunResult result = run({"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    expectEntries({"notes.txt", "vorandel.masterkey"});
}

TEST_F(CommandLine, AFailingRandomSourceLeavesTheKeyFileAlone) {
    const RunResult result = runFailing("getrandom", "EIO", {"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, NO_RANDOM);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    expectEntries({"notes.txt", "vorandel.masterkey"});
}

TEST_F(CommandLine, TolerantKeyFilesLoadTheSameKey) {
    const std::string cases[] = {
        "-------BEGIN VORANDEL KEY-------\n" + KEY_DIGITS + "\n",
        "whatever\r\n8D116ECE 1738F7D9\r\n3D9C1724 11E20B8F\r\n",
        "x\n" + KEY_DIGITS + "0 trailing text",
    };
    for (const std::string& keyFile : cases) {
        SCOPED_TRACE(keyFile);
        writeFile(dir_ / "vorandel.masterkey", keyFile);
        EXPECT_EQ(run({"-crypt", "notes.txt"}).exitStatus, 0);
        EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), encrypted(NOTES));
    }
}

TEST_F(CommandLine, MalformedKeyFilesAreRejectedBeforeAnyDataFileIsOpened) {
    writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
    const std::string cases[] = {
        "",
        KEY_DIGITS,
        "-------BEGIN VORANDEL KEY-------\r\n" + KEY_DIGITS.substr(0, 20) + "\r\n",
        "-------BEGIN VORANDEL KEY-------\r\n" + KEY_DIGITS.substr(0, 20) + "zz" +
            KEY_DIGITS.substr(22) + "\r\n",
    };
    for (const std::string& keyFile : cases) {
        SCOPED_TRACE(keyFile);
        writeFile(dir_ / "vorandel.masterkey", keyFile);
        for (const auto& arguments : {std::vector<std::string>{"-crypt", "notes.txt"},
                                      std::vector<std::string>{"-decrypt", "notes.txt.vorandel"}}) {
            const RunResult result = run(arguments);
            EXPECT_EQ(result.exitStatus, 1);
            EXPECT_EQ(result.output, MALFORMED_KEY);
            EXPECT_EQ(readFile(dir_ / "notes.txt"), NOTES);
            EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), encrypted(NOTES));
            expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey"});
        }
    }
}

// ---- Decryption output names ----------------------------------------------------------------

TEST_F(CommandLine, DecryptionWritesTheNameCutBeforeTheSecondDot) {
    fs::create_directories(dir_ / "data");
    fs::create_directories(dir_ / "data.old");
    fs::create_directories(dir_ / "work");
    const std::pair<std::string, std::string> cases[] = {
        {"notes.txt.vorandel", "notes.txt"},
        {"a.b.c.vorandel", "a.b"},
        {"notes.vorandel", "izlaz.txt"},
        {"data/notes.txt.vorandel", "data/notes.txt"},
        {"data.old/notes.txt.vorandel", "data.old/notes"},
        {"./plain.txt.vorandel", "./plain"},
        {".hidden.vorandel", ".hidden"},
        {"data/old.vorandel", "izlaz.txt"},
    };
    for (const auto& [input, output] : cases) {
        SCOPED_TRACE(input);
        const Bytes plaintext = "contents of " + input;
        writeFile(dir_ / input, encrypted(plaintext));
        const RunResult result = run({"-decrypt", input});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(readFile(dir_ / output), plaintext);
        fs::remove(dir_ / output);
    }
}

TEST_F(CommandLine, ANameThatCutsToTheCurrentDirectoryCannotBeOpened) {
    fs::create_directory(dir_ / "work");
    fs::copy_file(dir_ / "vorandel.masterkey", dir_ / "work" / "vorandel.masterkey");
    writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
    const RunResult result = runVorandel(dir_ / "work", {"-decrypt", "../notes.txt.vorandel"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, openFailed("../notes.txt.vorandel"));
    EXPECT_EQ(entriesOf(dir_ / "work"), std::vector<std::string>{"vorandel.masterkey"});
}

// ---- Failed decryptions -------------------------------------------------------------------

TEST_F(CommandLine, BadCiphertextIsReportedAndWritesNothing) {
    const Bytes oneBlock = randomBytes(16, 11);
    auto lastBlock = [](std::string tail) {
        tail.resize(16, '\0');
        return tail;
    };
    struct Case {
        const char* name;
        Bytes contents;
    };
    const Case cases[] = {
        {"empty", ""},
        {"shorter than a block", randomBytes(15, 12)},
        {"last byte 0x01", encryptedBlocks(oneBlock + Bytes(15, 'a') + '\x01')},
        {"sixteen zeros", encryptedBlocks(oneBlock + Bytes(16, '\0'))},
        {"data after the marker",
         encryptedBlocks(oneBlock + lastBlock(std::string("ab\x80\x00\x07", 5)))},
        {"wrong key", encrypted(NOTES, OTHER_KEY_DIGITS)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "notes.txt.vorandel", c.contents);
        const RunResult result = run({"-decrypt", "notes.txt.vorandel"});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, BAD_CIPHERTEXT);
        EXPECT_EQ(readFile(dir_ / "notes.txt"), NOTES) << "the older plaintext stays";
        expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey"});
    }
    fs::remove(dir_ / "notes.txt");
    writeFile(dir_ / "short.vorandel", "tiny");
    EXPECT_EQ(run({"-decrypt", "short.vorandel"}).output, BAD_CIPHERTEXT);
    EXPECT_FALSE(fs::exists(dir_ / "izlaz.txt")) << "a rejected input creates no file";
}

TEST_F(CommandLine, PaddingAtEitherEndOfTheLastBlock) {
    const Bytes first = randomBytes(16, 21);
    const std::pair<Bytes, Bytes> cases[] = {
        {first + '\x80' + Bytes(15, '\0'), first},
        {first + Bytes(15, 'z') + '\x80', first + Bytes(15, 'z')},
    };
    for (const auto& [blocks, plaintext] : cases) {
        writeFile(dir_ / "p.bin.vorandel", encryptedBlocks(blocks));
        EXPECT_EQ(run({"-decrypt", "p.bin.vorandel"}).exitStatus, 0);
        EXPECT_EQ(readFile(dir_ / "p.bin"), plaintext);
    }
}

// ---- The output never replaces the input ------------------------------------------------

TEST_F(CommandLine, AnOutputNameThatNamesTheInputIsRefused) {
    writeFile(dir_ / "izlaz.txt", encrypted(NOTES));
    RunResult result = run({"-decrypt", "izlaz.txt"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, OUTPUT_IS_INPUT);
    EXPECT_EQ(readFile(dir_ / "izlaz.txt"), encrypted(NOTES));

    fs::create_symlink("notes.txt", dir_ / "notes.txt.vorandel");
    result = run({"-crypt", "notes.txt"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, OUTPUT_IS_INPUT);
    EXPECT_EQ(readFile(dir_ / "notes.txt"), NOTES);

    writeFile(dir_ / "b.c.vorandel", encrypted(NOTES));
    fs::create_hard_link(dir_ / "b.c.vorandel", dir_ / "b.c");
    result = run({"-decrypt", "b.c.vorandel"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, OUTPUT_IS_INPUT);
    EXPECT_EQ(readFile(dir_ / "b.c.vorandel"), encrypted(NOTES));
    expectEntries({"b.c", "b.c.vorandel", "izlaz.txt", "notes.txt", "notes.txt.vorandel",
                   "vorandel.masterkey"});
}

// ---- Read, write and create failures -------------------------------------------------------

TEST_F(CommandLine, AReadErrorIsNotTheEndOfTheFile) {
    // Reading a process's own memory at offset 0 fails with EIO.
    fs::create_symlink("/proc/self/mem", dir_ / "memory");
    writeFile(dir_ / "memory.vorandel", "older");
    RunResult result = run({"-crypt", "memory"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, READ_FAILED);
    EXPECT_EQ(readFile(dir_ / "memory.vorandel"), "older");

    result = run({"-decrypt", "/proc/self/mem"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, READ_FAILED);
    expectEntries({"memory", "memory.vorandel", "notes.txt", "vorandel.masterkey"});
}

TEST_F(CommandLine, AWriteErrorLeavesTheOlderOutputAsItWas) {
    const Bytes large = randomBytes(300 * 1024, 31);
    writeFile(dir_ / "large.bin", large);
    writeFile(dir_ / "large.bin.vorandel", "older ciphertext");
    RunOptions options;
    options.maxFileBytes = 100 * 1024;
    RunResult result = run({"-crypt", "large.bin"}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_EQ(readFile(dir_ / "large.bin.vorandel"), "older ciphertext");

    writeFile(dir_ / "large.bin.vorandel", encrypted(large));
    writeFile(dir_ / "large.bin", "older plaintext");
    result = run({"-decrypt", "large.bin.vorandel"}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_EQ(readFile(dir_ / "large.bin"), "older plaintext");

    // The 102-byte key file does not fit under a 50-byte limit either.
    options.maxFileBytes = 50;
    result = run({"-crypt", "notes.txt", "-init"}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    expectEntries({"large.bin", "large.bin.vorandel", "notes.txt", "vorandel.masterkey"});
}

TEST_F(CommandLine, AnOutputThatCannotBeCreatedNamesTheInput) {
    // Room for the standard streams and the input, none for the temporary output.
    RunOptions options;
    options.maxOpenFiles = 4;
    const RunResult result = run({"-crypt", "notes.txt"}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, openFailed("notes.txt"));
    expectEntries({"notes.txt", "vorandel.masterkey"});

    writeFile(dir_ / "x.txt.vorandel", encrypted(NOTES));
    const RunResult decryption = run({"-decrypt", "x.txt.vorandel"}, options);
    EXPECT_EQ(decryption.exitStatus, 1);
    EXPECT_EQ(decryption.output, openFailed("x.txt.vorandel"));
    EXPECT_FALSE(fs::exists(dir_ / "x.txt"));
}

TEST_F(CommandLine, AFailedSyncIsAWriteFailure) {
    writeFile(dir_ / "notes.txt.vorandel", "older ciphertext");
    RunResult result = runFailing("fsync", "EIO", {"-crypt", "notes.txt"}, "1");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), "older ciphertext");

    result = runFailing("fsync", "EIO", {"-crypt", "notes.txt", "-init"}, "1");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), "older ciphertext");
    expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey"});
}

TEST_F(CommandLine, AFailedRenameNamesTheInputAndKeepsTheOlderOutput) {
    const std::string renames = "rename,renameat,renameat2";
    writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
    writeFile(dir_ / "notes.txt", "older plaintext");
    RunResult result = runFailing(renames, "EXDEV", {"-decrypt", "notes.txt.vorandel"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, openFailed("notes.txt.vorandel"));
    EXPECT_EQ(readFile(dir_ / "notes.txt"), "older plaintext");

    result = runFailing(renames, "EXDEV", {"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
    expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey"});
}

// A file large enough for the program to share its leading chunks out among worker threads
// (on a machine with more than one processor) gives the same bytes as one pass would, and a
// read or write failing in a worker ends the run as it would end a single pass.
TEST_F(CommandLine, ALargeFileSharedOutAmongWorkersIsTheSameFileAndFailsTheSameWay) {
    const Bytes large = randomBytes(9 * 1024 * 1024 + 5, 41);
    const Bytes ciphertext = encrypted(large);
    writeFile(dir_ / "large.bin", large);
    RunResult result = run({"-crypt", "large.bin"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(readFile(dir_ / "large.bin.vorandel") == ciphertext);
    fs::remove(dir_ / "large.bin");
    result = run({"-decrypt", "large.bin.vorandel"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(readFile(dir_ / "large.bin") == large);

    if (platform::usableProcessorCount() < 2) {
        GTEST_SKIP() << "with one processor the program starts no worker to make fail";
    }
    writeFile(dir_ / "large.bin.vorandel", "older ciphertext");
    result = runFailing("pread64", "EIO", {"-crypt", "large.bin"}, "1", "large.bin");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, READ_FAILED);
    EXPECT_EQ(readFile(dir_ / "large.bin.vorandel"), "older ciphertext");

    result = runFailing("pwrite64", "ENOSPC", {"-crypt", "large.bin"}, "1");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_EQ(readFile(dir_ / "large.bin.vorandel"), "older ciphertext");

    writeFile(dir_ / "large.bin.vorandel", ciphertext);
    writeFile(dir_ / "large.bin", "older plaintext");
    result = runFailing("pwrite64", "ENOSPC", {"-decrypt", "large.bin.vorandel"}, "1");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, WRITE_FAILED);
    EXPECT_EQ(readFile(dir_ / "large.bin"), "older plaintext");
    expectEntries({"large.bin", "large.bin.vorandel", "notes.txt", "vorandel.masterkey"});
}

}  // namespace
}  // namespace vorandel::test
