// End-to-end: the built program run in a scratch folder, checking what it prints, its exit
// status, and which files exist afterwards with what in them.
#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#endif

#include <chrono>
#include <set>

#include "command_line_fixture.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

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
        // --version and --help count only alone, and only spelled so.
        {"--version", "notes.txt"},
        {"--help", "--version"},
        {"-version"},
        {"--Version"},
        {"-h"},
        {"--help "},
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

// Croatian letters, a space and a dot in a folder name: the names reach the files intact,
// and the derived output names and the messages keep them.
TEST_F(CommandLine, NamesWithAnyLettersOpenAndNameTheirOutputs) {
    const std::string folder = "mapa \u010d\u0107.d";
    const std::string name = folder + "/bilje\u0161ke \u0111\u017e.txt";
    fs::create_directory(fs::u8path(dir_.path().u8string() + "/" + folder));
    const fs::path input = fs::u8path(dir_.path().u8string() + "/" + name);
    writeFile(input, NOTES);

    EXPECT_EQ(run({"-crypt", name}).exitStatus, 0);
    EXPECT_EQ(readFile(fs::u8path(input.u8string() + ".vorandel")), encrypted(NOTES));
    fs::remove(input);
    EXPECT_EQ(run({"-decrypt", name + ".vorandel"}).exitStatus, 0);
    EXPECT_EQ(readFile(input), NOTES);

    const RunResult missing = run({"-crypt", folder + "/\u017eaba.txt"});
    EXPECT_EQ(missing.output, openFailed(folder + "/\u017eaba.txt"));
}

// The system's own reason for a failure goes to standard error, one line with the path it was
// about; standard output has the fixed message as ever.
TEST_F(CommandLine, AFailureSaysWhyOnStandardError) {
#if defined(_WIN32)
    const int NO_SUCH_FILE = ERROR_FILE_NOT_FOUND;
    const int A_FOLDER = ERROR_ACCESS_DENIED;
#else
    const int NO_SUCH_FILE = ENOENT;
    const int A_FOLDER = EISDIR;
#endif
    fs::create_directory(dir_ / "folder.d");
    fs::create_directory(dir_ / "notes.txt.vorandel");
    const struct {
        std::vector<std::string> arguments;
        std::string output;
        std::string path;
        int code;
    } cases[] = {
        {{"-crypt", "absent.txt"}, openFailed("absent.txt"), "absent.txt", NO_SUCH_FILE},
        {{"-decrypt", "folder.d"}, openFailed("folder.d"), "folder.d", A_FOLDER},
        // The output's name is taken by a folder: the message names the input, the reason
        // the output.
        {{"-crypt", "notes.txt"}, openFailed("notes.txt"), "notes.txt.vorandel", A_FOLDER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        const RunResult result = run(c.arguments);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, "vorandel: " + c.path + ": " + systemReason(c.code) + "\n");
    }
    fs::remove(dir_ / "vorandel.masterkey");
    const RunResult result = run({"-crypt", "notes.txt"});
    EXPECT_EQ(result.output, MISSING_KEY);
    EXPECT_EQ(result.errors, "vorandel: vorandel.masterkey: " + systemReason(NO_SUCH_FILE) + "\n");
}

// Outputs keep their input's modification time, both ways, as file-to-file compressors do, so
// that backups and sync tools do not take every decrypted file for a new one.
TEST_F(CommandLine, OutputsKeepTheirInputsModificationTime) {
    const auto then = fs::last_write_time(dir_ / "notes.txt") - std::chrono::hours(24 * 400);
    fs::last_write_time(dir_ / "notes.txt", then);
    ASSERT_EQ(run({"-crypt", "notes.txt"}).exitStatus, 0);
    EXPECT_EQ(fs::last_write_time(dir_ / "notes.txt.vorandel"), then);
    fs::remove(dir_ / "notes.txt");
    ASSERT_EQ(run({"-decrypt", "notes.txt.vorandel"}).exitStatus, 0);
    EXPECT_EQ(fs::last_write_time(dir_ / "notes.txt"), then);
    // Through the workers too.
    writeFile(dir_ / "large.bin", randomBytes(9 * 1024 * 1024 + 5, 4));
    fs::last_write_time(dir_ / "large.bin", then);
    ASSERT_EQ(run({"-crypt", "large.bin"}).exitStatus, 0);
    EXPECT_EQ(fs::last_write_time(dir_ / "large.bin.vorandel"), then);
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

TEST_F(CommandLine, InitWritesAFreshKeyAndEncryptsUnderIt) {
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
    EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), encrypted(NOTES, digits));
}

// No key is ever lost: each one replaced becomes the next numbered backup, and files
// encrypted under it can still be decrypted with it.
TEST_F(CommandLine, InitKeepsEveryReplacedKeyAsANumberedBackup) {
    const Bytes original = readFile(dir_ / "vorandel.masterkey");
    ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    const Bytes first = readFile(dir_ / "vorandel.masterkey");
    ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    const Bytes second = readFile(dir_ / "vorandel.masterkey");
    EXPECT_NE(first, second) << "each run draws a new key";
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), original);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~2~"), first);
    expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey",
                   "vorandel.masterkey.~1~", "vorandel.masterkey.~2~"});

    // Numbering goes on after the highest backup, whatever came of the others.
    fs::remove(dir_ / "vorandel.masterkey.~1~");
    fs::rename(dir_ / "vorandel.masterkey.~2~", dir_ / "vorandel.masterkey.~9~");
    writeFile(dir_ / "vorandel.masterkey.~x~", "not a backup");
    ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~10~"), second);

    // Without a key file there is nothing to keep.
    ScratchDirectory fresh;
    writeFile(fresh / "notes.txt", NOTES);
    ASSERT_EQ(runVorandel(fresh.path(), {"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    EXPECT_EQ(fresh.entries(),
              (std::vector<std::string>{"notes.txt", "notes.txt.vorandel", "vorandel.masterkey"}));
}

// Backup numbers that others planted can move the number on but never use the numbers up:
// every number the program writes is read back, and past the largest the lowest free is taken.
TEST_F(CommandLine, PlantedBackupNumbersNeverStopANewKey) {
    const std::string first = "vorandel.masterkey.~999999999999999999~";
    writeFile(dir_ / first, "planted");
    // One past the 18 digits that the number once stopped at, a hundred times.
    for (std::uint64_t number = 1000000000000000000u; number < 1000000000000000100u; ++number) {
        writeFile(dir_ / ("vorandel.masterkey.~" + std::to_string(number) + "~"), "planted");
    }
    ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1000000000000000100~"), keyFileFor(KEY_DIGITS));

    writeFile(dir_ / "vorandel.masterkey.~18446744073709551615~", "planted");
    writeFile(dir_ / "vorandel.masterkey.~1~", "planted");
    const Bytes current = readFile(dir_ / "vorandel.masterkey");
    ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~2~"), current);
}

// A name that decryption turns into the key file's, or a backup's, is a key: the key it
// replaces is kept as a numbered backup, as -init keeps it, and the new one is owner-only.
TEST_F(CommandLine, DecryptingOntoAKeyFileKeepsTheKeyItReplaces) {
    const Bytes newKey = keyFileFor(OTHER_KEY_DIGITS);
    writeFile(dir_ / "vorandel.masterkey.vorandel", encrypted(newKey));
    RunResult result = run({"-decrypt", "vorandel.masterkey.vorandel"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), newKey);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));

    // Onto a backup's name: the backup it replaces is kept under the next number.
    writeFile(dir_ / "vorandel.masterkey.~1~.vorandel", encrypted(NOTES, OTHER_KEY_DIGITS));
    result = run({"-decrypt", "vorandel.masterkey.~1~.vorandel"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), NOTES);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~2~"), keyFileFor(KEY_DIGITS));
    expectEntries({"notes.txt", "vorandel.masterkey", "vorandel.masterkey.vorandel",
                   "vorandel.masterkey.~1~", "vorandel.masterkey.~1~.vorandel",
                   "vorandel.masterkey.~2~"});
}

// Every digit of a new key comes from the random source: over a few dozen keys each of the
// 32 positions takes many values, as it would not if part of the key were left unfilled or
// drawn once and repeated.
TEST_F(CommandLine, EveryDigitOfANewKeyIsDrawnAfresh) {
    constexpr int KEYS = 32;
    std::vector<std::set<char>> valuesAt(32);
    std::set<std::string> keys;
    for (int i = 0; i < KEYS; ++i) {
        ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
        const std::string digits = readFile(dir_ / "vorandel.masterkey").substr(34, 32);
        keys.insert(digits);
        for (std::size_t position = 0; position < digits.size(); ++position) {
            valuesAt[position].insert(digits[position]);
        }
    }
    EXPECT_EQ(keys.size(), static_cast<std::size_t>(KEYS));
    // That 32 uniform draws from 16 values give 5 or fewer of them somewhere among the 32
    // positions has a chance below 1e-11.
    for (std::size_t position = 0; position < valuesAt.size(); ++position) {
        EXPECT_GE(valuesAt[position].size(), 6u) << "digit " << position + 1;
    }
}

TEST_F(CommandLine, AKeyFileThatCannotBeReplacedStopsTheRun) {
    fs::remove(dir_ / "vorandel.masterkey");
    fs::create_directory(dir_ / "vorandel.masterkey");
    const RunResult result = run({"-crypt", "notes.txt", "-init"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, KEY_NOT_CREATED);
    expectEntries({"notes.txt", "vorandel.masterkey"});
}

// The digits with `gap` before each of them.
std::string spacedOut(const std::string& digits, const std::string& gap) {
    std::string text;
    for (char digit : digits) {
        text += gap + digit;
    }
    return text;
}

TEST_F(CommandLine, TolerantKeyFilesLoadTheSameKey) {
    const std::string cases[] = {
        "-------BEGIN VORANDEL KEY-------\n" + KEY_DIGITS + "\n",
        "whatever\r\n8D116ECE 1738F7D9\r\n3D9C1724 11E20B8F\r\n",
        "x\n" + KEY_DIGITS + "0 trailing text",
        // Far longer than the 102 bytes the writer makes, well inside what is read.
        std::string(4000, '-') + "\n" + spacedOut(KEY_DIGITS, std::string(100, ' ') + "\r\n"),
    };
    for (const std::string& keyFile : cases) {
        SCOPED_TRACE(keyFile.substr(0, 40));
        writeKeyFile(dir_ / "vorandel.masterkey", keyFile);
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
        writeKeyFile(dir_ / "vorandel.masterkey", keyFile);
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
    // A folder under the key file's name is no key file either, on every system.
    fs::remove(dir_ / "vorandel.masterkey");
    fs::create_directory(dir_ / "vorandel.masterkey");
    const RunResult result = run({"-crypt", "notes.txt"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, MALFORMED_KEY);
}

// ---- Decryption output names ----------------------------------------------------------------

// --help is the project's own: how to use the program under the name it runs as, every switch,
// where the key lives, the output names, the exit status and where to report a bug. --version
// gives the name and version, then copyright and licence, as GNU tools do.
TEST_F(CommandLine, VersionAndHelpAnswerAloneAndSucceed) {
    RunResult result = run({"--version"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output.substr(0, result.output.find('\n') + 1),
              "vorandel " VORANDEL_VERSION "\n");
    EXPECT_NE(result.output.find("Copyright (C)"), std::string::npos);
    EXPECT_NE(result.output.find("License MIT"), std::string::npos);
    result = run({"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    const std::string name = fs::path(VORANDEL_EXECUTABLE).filename().u8string();
    EXPECT_EQ(result.output.rfind("Usage: " + name + " -crypt FILE [-init]\n", 0), 0u)
        << result.output;
    for (const char* words :
         {" -decrypt FILE.vorandel", "-init", "--help", "--version", "vorandel.masterkey",
          "vorandel.masterkey.~N~", "izlaz.txt", "Exit status: 0", VORANDEL_HOMEPAGE}) {
        EXPECT_NE(result.output.find(words), std::string::npos) << words;
    }
    EXPECT_EQ(result.errors, "");
    expectEntries({"notes.txt", "vorandel.masterkey"});
}

// Past the 260 characters that Windows once allowed a path, given relative and whole.
TEST_F(CommandLine, APathPastTheOldWindowsLimitRoundTrips) {
    std::string relative;
    for (int depth = 0; depth < 5; ++depth) {
        relative += std::string(60, static_cast<char>('a' + depth)) + "/";
    }
    fs::create_directories(dir_ / relative);
    for (const std::string& folder : {relative, (dir_ / relative).string()}) {
        SCOPED_TRACE(folder.size());
        const std::string name = folder + "notes.txt";
        writeFile(dir_ / relative / "notes.txt", NOTES);
        ASSERT_EQ(run({"-crypt", name}).exitStatus, 0);
        fs::remove(dir_ / relative / "notes.txt");
        const RunResult result = run({"-decrypt", name + ".vorandel"});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(readFile(dir_ / relative / "notes.txt"), NOTES);
        EXPECT_EQ(entriesOf(dir_ / relative),
                  (std::vector<std::string>{"notes.txt", "notes.txt.vorandel"}));
    }
}

TEST_F(CommandLine, DecryptionGivesBackTheNameThatWasEncrypted) {
    fs::create_directories(dir_ / "data.old");
    fs::create_directories(dir_ / "work");
    const std::pair<std::string, std::string> cases[] = {
        {"notes.txt.vorandel", "notes.txt"},
        {"backup.tar.gz.vorandel", "backup.tar.gz"},
        {"README.vorandel", "README"},
        {"data.old/notes.txt.vorandel", "data.old/notes.txt"},
        {"./plain.txt.vorandel", "./plain.txt"},
        {".hidden.vorandel", ".hidden"},
        // Names that encryption did not give keep the older rule.
        {"data.old/a.b.c", "data.old/a.b"},
        {"data.old/old.enc", "izlaz.txt"},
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
    // From a folder below, the parent's file comes back beside it.
    fs::copy_file(dir_ / "vorandel.masterkey", dir_ / "work" / "vorandel.masterkey");
    writeFile(dir_ / "up.txt.vorandel", encrypted(NOTES));
    EXPECT_EQ(runVorandel(dir_ / "work", {"-decrypt", "../up.txt.vorandel"}).exitStatus, 0);
    EXPECT_EQ(readFile(dir_ / "up.txt"), NOTES);
}

// Every file of a tree, encrypted where it lies and decrypted again after the plaintexts are
// gone, comes back complete: no output lands on another file's name.
TEST_F(CommandLine, AWholeTreeComesBackUnderItsOwnNames) {
    const std::vector<std::string> files = {
        "README",       "Makefile",         "copyright",       "notes.txt",
        "notes",        "backup.tar.gz",    "backup.tar",      ".profile",
        "docs/README",  "docs/guide.md",    "docs.old/README", "docs.old/a.b.c",
        "docs.old/a.b", "home/.ssh/id.pub", "home/.ssh/id",    "home/.ssh/config",
    };
    fs::create_directories(dir_ / "docs");
    fs::create_directories(dir_ / "docs.old");
    fs::create_directories(dir_ / "home/.ssh");
    std::uint32_t seed = 0;
    for (const std::string& file : files) {
        writeFile(dir_ / file, randomBytes(seed * 37 % 100, seed));
        ++seed;
        ASSERT_EQ(run({"-crypt", file}).exitStatus, 0) << file;
    }
    for (const std::string& file : files) {
        fs::remove(dir_ / file);
    }
    for (const std::string& file : files) {
        ASSERT_EQ(run({"-decrypt", file + ".vorandel"}).exitStatus, 0) << file;
    }
    seed = 0;
    for (const std::string& file : files) {
        EXPECT_EQ(readFile(dir_ / file), randomBytes(seed * 37 % 100, seed)) << file;
        ++seed;
    }
    EXPECT_FALSE(fs::exists(dir_ / "izlaz.txt"));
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
    const RunResult result = run({"-decrypt", "izlaz.txt"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, OUTPUT_IS_INPUT);
    EXPECT_EQ(readFile(dir_ / "izlaz.txt"), encrypted(NOTES));

    expectEntries({"izlaz.txt", "notes.txt", "vorandel.masterkey"});
}

// A file large enough for the program to share its leading chunks out among worker threads
// (on a machine with more than one processor) gives the same bytes as one pass would.
TEST_F(CommandLine, ALargeFileSharedOutAmongWorkersIsTheSameFile) {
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
}

}  // namespace
}  // namespace vorandel::test
