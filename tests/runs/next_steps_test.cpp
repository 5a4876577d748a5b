// End-to-end: a failure that the system's reason does not explain says on standard error what
// the user can do about it, in one line after the fixed message, which stays as scripts read it.
#if defined(_WIN32)
#include <windows.h>
#else
#include <cerrno>
#endif

#include <functional>
#include <sstream>

#include "support/files.h"
#include "support/keys.h"
#include "support/program_runs.h"
#include "support/run_program.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;

TEST_F(NextSteps, EachFailureWithoutAReasonSaysWhatToDoNext) {
#if defined(_WIN32)
    const int A_FOLDER = ERROR_ACCESS_DENIED;
#else
    const int A_FOLDER = EISDIR;
#endif
    const fs::path key = dir_ / "vorandel.masterkey";
    const struct {
        const char* what;
        std::function<void()> prepare;
        std::vector<std::string> arguments;
        std::string output;
        std::string errors;
    } cases[] = {
        {"the wrong key",
         [&] { writeFile(dir_ / "notes.txt.vorandel", encrypted(NOTES, OTHER_KEY_DIGITS)); },
         {"-decrypt", "notes.txt.vorandel"},
         BAD_CIPHERTEXT,
         notices::useTheRightKey("notes.txt.vorandel")},
        {"a file cut short",
         [&] { writeFile(dir_ / "short.vorandel", "12345"); },
         {"-decrypt", "short.vorandel"},
         BAD_CIPHERTEXT,
         notices::useTheRightKey("short.vorandel")},
        {"a key file without a key",
         [&] { writeKeyFile(key, "no key in here\n"); },
         {"-crypt", "notes.txt"},
         MALFORMED_KEY,
         notices::RESTORE_KEY},
        // The system's reason stays before it.
        {"a folder for a key file",
         [&] {
             fs::remove(key);
             fs::create_directory(key);
         },
         {"-decrypt", "notes.txt.vorandel"},
         MALFORMED_KEY,
         "vorandel: vorandel.masterkey: " + systemReason(A_FOLDER) + "\n" + notices::RESTORE_KEY},
        {"an output that is the input",
         [&] { writeFile(dir_ / "izlaz.txt", encrypted(NOTES)); },
         {"-decrypt", "izlaz.txt"},
         OUTPUT_IS_INPUT,
         notices::renameInput("izlaz.txt")},
        // Plaintext taken for a ciphertext: its padding is wrong, and its name says why.
        {"a name without .vorandel",
         [] {},
         {"-decrypt", "notes.txt"},
         BAD_CIPHERTEXT,
         notices::notAnEncryptedName("notes.txt")},
#if !defined(_WIN32)
        {"a key that others may write",
         [&] { fs::permissions(key, fs::perms(0666)); },
         {"-crypt", "notes.txt"},
         NOT_PROTECTED,
         notices::PROTECT_KEY},
        // The folder is named, as the person can find it, and the chmod only where it helps.
        {"a key in a folder that others may write",
         [&] { fs::permissions(dir_.path(), fs::perms(0757)); },
         {"-crypt", "notes.txt"},
         NOT_PROTECTED,
         notices::protectKeyFolder(fs::canonical(dir_.path()).string(), false)},
        {"a key that others may write, in such a folder",
         [&] {
             fs::permissions(dir_.path(), fs::perms(0757));
             fs::permissions(key, fs::perms(0666));
         },
         {"-crypt", "notes.txt"},
         NOT_PROTECTED,
         notices::protectKeyFolder(fs::canonical(dir_.path()).string(), true)},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(dir_.path(), fs::perms(0755));
        fs::remove_all(key);
        writeKeyFile(key, keyFileFor(KEY_DIGITS));
        c.prepare();
        const RunResult result = run(c.arguments);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, c.errors);
    }
}

// The command lines that the next steps give between quotes, 'vorandel ...', are ones the
// program takes: each, with FILE a file of the folder, succeeds.
TEST_F(NextSteps, TheCommandLinesTheyGiveAreOnesTheProgramTakes) {
    std::vector<std::vector<std::string>> given;
    for (const std::string notice : {notices::SEE_HELP, notices::FIND_OR_MAKE_KEY}) {
        for (std::size_t start = notice.find("'vorandel "); start != std::string::npos;
             start = notice.find("'vorandel ", start + 1)) {
            const std::size_t end = notice.find('\'', start + 1);
            ASSERT_NE(end, std::string::npos) << notice;
            std::istringstream words(notice.substr(start + 10, end - start - 10));
            std::vector<std::string> arguments;
            for (std::string word; words >> word;) {
                arguments.push_back(word == "FILE" ? "notes.txt" : word);
            }
            given.push_back(arguments);
        }
    }
    ASSERT_EQ(given.size(), 2u) << "one command line in each";
    for (const std::vector<std::string>& arguments : given) {
        std::string line;
        for (const std::string& argument : arguments) {
            line += " " + argument;
        }
        SCOPED_TRACE("vorandel" + line);
        const RunResult result = run(arguments);
        EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
        fs::remove(dir_ / "notes.txt.vorandel");
    }
}

}  // namespace
}  // namespace vorandel::test
