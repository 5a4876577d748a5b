// End-to-end: the built program run in a scratch folder, checking what it prints, its exit
// status, and which files exist afterwards with what in them. Here: the command line itself,
// the names it is given and the streams it writes to.
#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#endif

#include "support/files.h"
#include "support/keys.h"
#include "support/program_runs.h"
#include "support/run_program.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

// ---- What is accepted, what is printed -------------------------------------------------------

// The messages that scripts read, byte for byte, as the program has always printed them: the
// one home that the program and the other tests take them from is held to these texts here.
TEST(Messages, AreTheTextsThatScriptsRead) {
    const std::pair<std::string, std::string> texts[] = {
        {messages::USAGE,
         "Koristenje programa:\n\tvorandel.exe <k/d> <file> <optional>\n\t<k/d>: -crypt, "
         "-decrypt\n\t<file>: ime datoteke koja se kriptira ili dekriptira\n\t<optional>: "
         "-init => kod kriptiranja, generira novi kljuc\n\n"},
        {messages::MISSING_KEY, "Ne postoji datoteka \"vorandel.maskerkey\" !!!\n"},
        {messages::MALFORMED_KEY, "Neispravna datoteka \"vorandel.masterkey\" !!!\n"},
        {messages::UNREADABLE_KEY, "Datoteka \"vorandel.masterkey\" ne moze se otvoriti\n"},
        {messages::NOT_PROTECTED, "Datoteka \"vorandel.masterkey\" nije zasticena!!!\n"},
        {messages::NO_RANDOM, "Nemoguce generirati kljuc!!\n"},
        {messages::KEY_NOT_CREATED, "Nemoguce stvoriti datoteku \"vorandel.maskerkey\" !!!\n"},
        {messages::openFailed("a b.txt"), "Datoteka \"a b.txt\" ne moze se otvoriti\n"},
        {messages::READ_FAILED, "Greska pri citanju datoteke!!\n"},
        {messages::WRITE_FAILED, "Greska pri upisu u datoteku!!\n"},
        {messages::OUTPUT_IS_INPUT, "Izlazna datoteka ne smije biti ista kao ulazna!!\n"},
        {messages::BAD_CIPHERTEXT, "Neispravna kriptirana datoteka ili pogresan kljuc!!\n"},
        {messages::OUT_OF_MEMORY, "Nedovoljno memorije!!\n"},
    };
    for (const auto& [text, expected] : texts) {
        EXPECT_EQ(text, expected);
    }
}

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
        EXPECT_EQ(result.errors, notices::SEE_HELP);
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

TEST_F(CommandLine, DecryptsOverAnOlderPlaintextAndKeepsIt) {
    writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES));
    writeFile(dir_ / "notes.txt", "an older version");
    const RunResult result = run({"-decrypt", "notes.txt.vorandel", "-init"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, notices::keptReplaced("notes.txt", "notes.txt.~1~"));
    EXPECT_EQ(readFile(dir_ / "notes.txt"), NOTES);
    EXPECT_EQ(readFile(dir_ / "notes.txt.~1~"), "an older version");
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS))
        << "-init means nothing after -decrypt";
    expectEntries({"notes.txt", "notes.txt.vorandel", "notes.txt.~1~", "vorandel.masterkey"});
}

TEST_F(CommandLine, InitAsTheOnlyOtherArgumentIsAFileName) {
    const RunResult result = run({"-crypt", "-init"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, openFailed("-init"));
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey"), keyFileFor(KEY_DIGITS));
}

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
          "vorandel.masterkey.~N~", "izlaz.txt", "Exit status: 0"}) {
        EXPECT_NE(result.output.find(words), std::string::npos) << words;
    }
    // A place for reports only where the project has one, and never a placeholder address.
    const std::string homePage = VORANDEL_HOMEPAGE;
    if (homePage.empty()) {
        EXPECT_EQ(result.output.find("Report bugs"), std::string::npos) << result.output;
    } else {
        EXPECT_NE(result.output.find("Report bugs to: " + homePage + "\n"), std::string::npos)
            << result.output;
    }
    EXPECT_EQ(result.output.find("example.org"), std::string::npos) << result.output;
    EXPECT_EQ(result.errors, "");
    expectEntries({"notes.txt", "vorandel.masterkey"});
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
    // The reason stays, and the next step follows it.
    fs::remove(dir_ / "vorandel.masterkey");
    const RunResult result = run({"-crypt", "notes.txt"});
    EXPECT_EQ(result.output, MISSING_KEY);
    EXPECT_EQ(result.errors, "vorandel: vorandel.masterkey: " + systemReason(NO_SUCH_FILE) + "\n" +
                                 notices::FIND_OR_MAKE_KEY);
}

// ---- The files it is given -------------------------------------------------------------------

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

#if !defined(_WIN32)

// ---- Standard output that cannot be written --------------------------------------------------

// A reader of the messages that has gone away ends neither a failed nor a successful run.
TEST_F(CommandLine, AClosedStandardOutputDoesNotChangeTheExitStatus) {
    RunOptions options;
    options.brokenOutput = true;
    EXPECT_EQ(run({"-crypt", "missing.txt"}, options).exitStatus, 1);
    EXPECT_EQ(run({"-crypt"}, options).exitStatus, 1);
    EXPECT_EQ(run({"-crypt", "notes.txt"}, options).exitStatus, 0);
}

// --version and --help exist to print their text: when it cannot be written, they fail.
TEST_F(CommandLine, VersionAndHelpFailWhenTheirTextCannotBeWritten) {
    RunOptions options;
    options.wrapper = {"sh", "-c", "exec \"$@\" > /dev/full", "sh"};
    for (const char* argument : {"--version", "--help"}) {
        SCOPED_TRACE(argument);
        EXPECT_EQ(run({argument}, options).exitStatus, 1);
    }
    EXPECT_EQ(run({"--version"}).exitStatus, 0);
}

#endif  // !defined(_WIN32)

}  // namespace
}  // namespace vorandel::test
