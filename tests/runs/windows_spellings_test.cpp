// vorandel.exe reaches one folder and one file by many spellings: names that Win32 trims, any
// letter case, 8.3 short names; and another program may hold a file open. None of them may lose
// a key or send an output over another file. Under wine, which has these spellings too; two
// drive letters for one folder are in tests/scripts/windows_spellings_test.sh.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "support/files.h"
#include "support/keys.h"
#include "support/program_runs.h"
#include "support/run_program.h"

namespace vorandel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The access list of a file as text, such as D:P(A;;FA;;;S-1-5-21-...).
std::string accessListOf(const fs::path& path) {
    PACL list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &list, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "unknown";
    }
    LPWSTR text = nullptr;
    std::string result = "unknown";
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        result = fs::path(text).u8string();
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return result;
}

// Whether the file's access list admits anyone but its owner and the system. Wine makes the list
// up from the file's Unix mode: everyone (WD) gets what others have there.
bool othersMayRead(const fs::path& path) {
    return accessListOf(path).find(";;;WD)") != std::string::npos;
}

bool setAccessList(const fs::path& path, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    const bool set =
        ::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted) &&
        ::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.wstring().c_str()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, list, nullptr) == ERROR_SUCCESS;
    ::LocalFree(descriptor);
    return set;
}

// The current user's security identifier as text.
std::wstring currentUser() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    LPWSTR text = nullptr;
    ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
    std::wstring user = text;
    ::LocalFree(text);
    ::CloseHandle(token);
    return user;
}

// The 8.3 short name that the system gives the file; its own name where it gives none.
std::string shortNameOf(const fs::path& path) {
    wchar_t shortName[MAX_PATH];
    const DWORD length = ::GetShortPathNameW(path.wstring().c_str(), shortName, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return path.filename().u8string();
    }
    return fs::path(shortName).filename().u8string();
}

// What the file holds, or a word that says it is not there, so that one case of a table that
// finds no file does not end the others.
Bytes contentsOf(const fs::path& path) {
    return fs::exists(path) ? readFile(path) : "(no such file)";
}

class WindowsSpellings : public ProgramRuns {};

// keep.txt..vorandel, as a file named keep.txt. on Linux encrypts: it decrypts to keep.txt.,
// which Win32 would make keep.txt, another file. It is refused before any work.
TEST_F(WindowsSpellings, AnOutputNameWin32WouldTrimIsRefused) {
    writeFile(dir_ / "keep.txt", "an unrelated file");
    for (const std::string input : {"keep.txt..vorandel", "keep.txt .vorandel"}) {
        SCOPED_TRACE(input);
        writeFile(dir_ / input, encrypted(NOTES));
        const RunResult result = run({"-decrypt", input});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, openFailed(input));
        EXPECT_EQ(readFile(dir_ / "keep.txt"), "an unrelated file");
        fs::remove(dir_ / input);
    }
    expectEntries({"keep.txt", "notes.txt", "vorandel.masterkey"});
}

// Win32 takes the dots and spaces off the end of an input name and opens another file, while the
// output's name would be made from the name as typed: "backup.tar.gz.vorandel." opens
// backup.tar.gz.vorandel and would decrypt over backup.tar. Such a name is refused before
// anything is read or written, in any letter case and as a short name too.
TEST_F(WindowsSpellings, AnInputNameWin32WouldTrimIsRefused) {
    writeFile(dir_ / "backup.tar.gz.vorandel", encrypted(NOTES));
    writeFile(dir_ / "backup.tar", "an unrelated file");
    const std::string shortName = shortNameOf(dir_ / "backup.tar.gz.vorandel");
    ASSERT_NE(shortName, "backup.tar.gz.vorandel") << "the system made no short name";
    const std::pair<std::string, std::string> cases[] = {
        {"-decrypt", "backup.tar.gz.vorandel."},
        {"-decrypt", "backup.tar.gz.vorandel "},
        {"-decrypt", "backup.tar.gz.vorandel. ."},
        {"-decrypt", "BACKUP.TAR.GZ.VORANDEL."},
        {"-decrypt", shortName + "."},
        {"-crypt", "notes.txt."},
        {"-crypt", "notes.txt "},
    };
    for (const auto& [operation, input] : cases) {
        SCOPED_TRACE(operation + " [" + input + "]");
        const RunResult result = run({operation, input});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, openFailed(input));
        EXPECT_EQ(result.errors,
                  "vorandel: " + input + ": " + systemReason(ERROR_INVALID_NAME) + "\n");
    }
    EXPECT_EQ(readFile(dir_ / "backup.tar"), "an unrelated file");
    expectEntries({"backup.tar", "backup.tar.gz.vorandel", "notes.txt", "vorandel.masterkey"});
}

// NTFS opens X::$DATA as X and X:s as a stream of X, while the output's name comes from the text
// as typed: backup.tar.gz.vorandel::$DATA decrypted over backup.tar, and notes.vorandel::$DATA
// to izlaz.txt. A name with a colon past its drive's is refused before anything is read or
// written, however its path is spelt; a drive's own colon is no stream's. Wine, which has no
// streams, opens such a name as a file of its own, which the test puts there (on Windows it is
// the file itself, or a stream of it).
TEST_F(WindowsSpellings, AStreamNameIsRefused) {
    const std::string folder = fs::path(dir_.path()).make_preferred().u8string();
    const std::string drive = folder.substr(0, 2);
    ASSERT_EQ(drive[1], ':') << folder;
    writeFile(dir_ / "backup.tar", "an unrelated file");
    const std::string stream = "backup.tar.gz.vorandel::$DATA";
    const struct {
        std::string operation;
        std::string file;  // the file in the folder that the name reaches
        std::string input;
    } cases[] = {
        {"-decrypt", stream, stream},
        {"-decrypt", "notes.vorandel::$DATA", "notes.vorandel::$DATA"},
        {"-decrypt", "backup.tar.gz.vorandel:s", "backup.tar.gz.vorandel:s"},
        {"-decrypt", "backup.tar.gz.vorandel:s:$DATA", "backup.tar.gz.vorandel:s:$DATA"},
        {"-decrypt", stream, drive + stream},
        {"-decrypt", stream, "\\\\?\\" + folder + "\\" + stream},
        {"-crypt", "notes.txt:s", "notes.txt:s"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.operation + " " + test.input);
        writeFile(dir_ / test.file, test.operation == "-crypt" ? NOTES : encrypted(NOTES));
        const std::vector<std::string> before = dir_.entries();
        const RunResult result = run({test.operation, test.input});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, openFailed(test.input));
        EXPECT_EQ(result.errors,
                  "vorandel: " + test.input + ": " + systemReason(ERROR_INVALID_NAME) + "\n");
        EXPECT_EQ(readFile(dir_ / "backup.tar"), "an unrelated file");
        EXPECT_EQ(dir_.entries(), before);
    }
    for (const std::string& input : {drive + "notes.txt", "\\\\?\\" + folder + "\\notes.txt"}) {
        SCOPED_TRACE(input);
        const RunResult result = run({"-crypt", input});
        EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
        EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), encrypted(NOTES));
        fs::remove(dir_ / "notes.txt.vorandel");
    }
}

// A name may hold a lone UTF-16 surrogate, which NTFS allows and UTF-8 cannot: U+FFFD stood in
// for it, and the run encrypted, or decrypted over, another file whose name has U+FFFD there.
// Such a name is refused before anything is opened, in the folder's part too; the messages show
// U+FFFD in the surrogate's place. The test's runs give the program the surrogate itself.
TEST_F(WindowsSpellings, ANameThatIsNotValidUtf16IsRefused) {
    const std::string replacement = "\xEF\xBF\xBD";
    const std::string high = "\xED\xA0\x80";  // U+D800, in the form WTF-8 gives it
    const std::string low = "\xED\xBF\xBF";   // U+DFFF
    // Names in UTF-8, which a std::string alone is not taken for on Windows.
    const auto inDir = [&](const std::string& name) { return dir_.path() / fs::u8path(name); };
    const fs::path folder = inDir("folder" + replacement);
    fs::create_directory(folder);
    for (const fs::path& where : {dir_.path(), folder}) {
        writeFile(where / fs::u8path("backup" + replacement + ".tar"), "an unrelated file");
        writeFile(where / fs::u8path("backup" + replacement + ".tar.gz.vorandel"),
                  encrypted(NOTES));
    }
    writeFile(inDir("notes" + replacement + ".txt"), NOTES);
    const std::pair<std::string, std::string> cases[] = {
        {"-crypt", "notes" + high + ".txt"},
        {"-decrypt", "backup" + low + ".tar.gz.vorandel"},
        {"-decrypt", "folder" + high + "\\backup" + replacement + ".tar.gz.vorandel"},
    };
    const std::vector<std::string> entries = dir_.entries();
    for (const auto& [operation, input] : cases) {
        std::string shown = input;
        for (const std::string& surrogate : {high, low}) {
            for (std::size_t at; (at = shown.find(surrogate)) != std::string::npos;) {
                shown.replace(at, surrogate.size(), replacement);
            }
        }
        SCOPED_TRACE(operation + " " + shown);
        const RunResult result = run({operation, input});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.output, openFailed(shown));
        EXPECT_EQ(result.errors, "vorandel: " + shown + ": its name is not valid UTF-16\n");
        EXPECT_EQ(dir_.entries(), entries);
        EXPECT_EQ(entriesOf(folder).size(), 2u);
    }
    for (const fs::path& where : {dir_.path(), folder}) {
        EXPECT_EQ(readFile(where / fs::u8path("backup" + replacement + ".tar")),
                  "an unrelated file");
    }
}

// The key file and a backup under the other names that the system takes for them: a short
// name, another letter case, the current folder of a drive named by its letter. A file
// decrypted to any of them replaces a key: it is owner-only, the file it replaces is kept as
// the next numbered backup, and the key keeps its own name.
TEST_F(WindowsSpellings, AKeyUnderAnotherSpellingIsReplacedAsAKey) {
    const std::string drive = dir_.path().u8string().substr(0, 2);
    ASSERT_EQ(drive[1], ':') << dir_.path();
    const std::string key = "vorandel.masterkey";
    const std::string backup = "vorandel.masterkey.~1~";
    const struct {
        std::string file;                                   // the file spelt
        std::function<std::string(const fs::path&)> spelt;  // its other spelling
    } cases[] = {
        {key, shortNameOf},
        {backup, shortNameOf},
        {key, [](const fs::path&) { return std::string("VORANDEL.MASTERKEY"); }},
        {backup, [](const fs::path&) { return std::string("Vorandel.MasterKey.~1~"); }},
        {key, [&](const fs::path& file) { return drive + file.filename().u8string(); }},
    };
    const Bytes plaintext = "the decrypted file\n";
    for (const auto& test : cases) {
        for (const std::string& name : dir_.entries()) {
            fs::remove(dir_ / name);
        }
        writeKeyFile(dir_ / key, keyFileFor(KEY_DIGITS));
        writeKeyFile(dir_ / backup, keyFileFor(OTHER_KEY_DIGITS));
        const Bytes replaced = readFile(dir_ / test.file);
        const std::string output = test.spelt(dir_ / test.file);
        SCOPED_TRACE(output);
        ASSERT_NE(output, test.file) << "the system made no short name";
        // Named in the folder without the drive's letter.
        const std::string input = output + ".vorandel";
        const std::string inputFile = input.substr(0, 2) == drive ? input.substr(2) : input;
        writeFile(dir_ / inputFile, encrypted(plaintext));
        const RunResult result = run({"-decrypt", input});
        EXPECT_EQ(result.exitStatus, 0) << result.output << result.errors;
        EXPECT_EQ(contentsOf(dir_ / test.file), plaintext);
        EXPECT_EQ(contentsOf(dir_ / "vorandel.masterkey.~2~"), replaced);
        EXPECT_FALSE(othersMayRead(dir_ / test.file)) << accessListOf(dir_ / test.file);
        expectEntries({backup, inputFile, key, "vorandel.masterkey.~2~"});
    }
}

// The suffix in any letter case, and in a file's 8.3 short name, is the suffix.
TEST_F(WindowsSpellings, TheSuffixIsMatchedInAnyCaseAndInTheShortName) {
    const std::pair<std::string, std::string> cases[] = {
        {"BACKUP.TAR.GZ.VORANDEL", "BACKUP.TAR.GZ"},
        {"Notes.Vorandel", "Notes"},
    };
    for (const auto& [input, output] : cases) {
        SCOPED_TRACE(input);
        writeFile(dir_ / input, encrypted(NOTES));
        const RunResult result = run({"-decrypt", input});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(readFile(dir_ / output), NOTES);
        fs::remove(dir_ / output);
    }
    const std::string shortFileName = shortNameOf(dir_ / "Notes.Vorandel");
    ASSERT_NE(shortFileName, "Notes.Vorandel") << "the system made no short name";
    const RunResult result = run({"-decrypt", shortFileName});
    EXPECT_EQ(result.exitStatus, 0) << shortFileName;
    EXPECT_EQ(readFile(dir_ / "Notes"), NOTES);
    EXPECT_FALSE(fs::exists(dir_ / "izlaz.txt"));
}

// A key that everyone could read, as copy leaves one, is kept as a backup that its owner alone
// may read: the hard link shares the file's access list, which is made owner-only. Wine keeps
// no access lists (it makes one up from the file's mode bits), so there this test skips, and
// tests/scripts/windows_durability_test.sh sees the call that sets the list instead.
TEST_F(WindowsSpellings, AKeysBackupIsOwnerOnly) {
    const std::wstring user = currentUser();
    const fs::path key = dir_ / "vorandel.masterkey";
    const std::wstring readableByEveryone = L"D:P(A;;FA;;;" + user + L")(A;;FR;;;WD)";
    ASSERT_TRUE(setAccessList(key, readableByEveryone));
    if (accessListOf(key) != fs::path(readableByEveryone).u8string()) {
        GTEST_SKIP() << "this system keeps no access list as it was set: " << accessListOf(key);
    }
    ASSERT_EQ(run({"-crypt", "notes.txt", "-init"}).exitStatus, 0);
    const std::string ownerOnly = "D:P(A;;FA;;;" + fs::path(user).u8string() + ")";
    EXPECT_EQ(accessListOf(dir_ / "vorandel.masterkey.~1~"), ownerOnly);
    EXPECT_EQ(accessListOf(key), ownerOnly);
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));
}

// Another program that holds the key, or an older output, open (with every kind of sharing, as
// vorandel itself opens files) does not make the run fail: the file is replaced when that
// program lets it go, or at once where the system renames with POSIX semantics.
TEST_F(WindowsSpellings, AFileHeldOpenByAnotherProgramIsStillReplaced) {
    writeFile(dir_ / "notes.txt.vorandel", "an older ciphertext");
    for (const std::string held : {"vorandel.masterkey", "notes.txt.vorandel"}) {
        SCOPED_TRACE(held);
        const HANDLE holder = ::CreateFileW((dir_ / held).wstring().c_str(), GENERIC_READ,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        RunningVorandel running(dir_.path(), {"-crypt", "notes.txt", "-init"});
        std::this_thread::sleep_for(2s);
        ::CloseHandle(holder);
        const RunResult result = running.wait();
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.output, "");
        const std::string digits = keyDigitsOf(readFile(dir_ / "vorandel.masterkey"));
        EXPECT_EQ(readFile(dir_ / "notes.txt.vorandel"), encrypted(NOTES, digits));
    }
    EXPECT_EQ(readFile(dir_ / "vorandel.masterkey.~1~"), keyFileFor(KEY_DIGITS));
}

// The temporary file of a run that was killed is removed by the next run in that folder once
// nothing has changed it for a while, whatever date it bears; one that a live run holds open,
// and one just made, though it bears an old date, are not. How long ago a file was changed is
// the system's to say (its change time, which no one sets), so the leftovers age for real.
TEST_F(WindowsSpellings, ALaterRunRemovesTheTemporaryFilesThatKilledRunsLeft) {
    auto dated = [&](const std::string& name, std::int64_t secondsFromNow) {
        const HANDLE handle =
            ::CreateFileW((dir_ / name).wstring().c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        FILETIME now{};
        ::GetSystemTimeAsFileTime(&now);
        ULARGE_INTEGER ticks{};
        ticks.LowPart = now.dwLowDateTime;
        ticks.HighPart = now.dwHighDateTime;
        ticks.QuadPart += static_cast<std::uint64_t>(secondsFromNow * 10000000);
        const FILETIME when{ticks.LowPart, ticks.HighPart};
        ::SetFileTime(handle, nullptr, nullptr, &when);
        ::CloseHandle(handle);
    };
    const std::string stale = "vorandel-00000000000000e1.tmp";
    const std::string fromTheFuture = "vorandel-00000000000000e4.tmp";
    const std::string held = "vorandel-00000000000000e2.tmp";
    const std::string fresh = "vorandel-00000000000000e3.tmp";
    for (const std::string& name : {stale, fromTheFuture, held}) {
        writeFile(dir_ / name, "left behind");
    }
    dated(stale, -3600);
    dated(fromTheFuture, 2 * 24 * 3600);
    dated(held, -3600);
    const HANDLE holder =
        ::CreateFileW((dir_ / held).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    // Past the 10 seconds that a file nothing changes must wait before it is a leftover.
    std::this_thread::sleep_for(std::chrono::seconds(11));
    writeFile(dir_ / fresh, "being made");
    dated(fresh, -3600);
    ASSERT_EQ(run({"-crypt", "notes.txt"}).exitStatus, 0);
    ::CloseHandle(holder);
    EXPECT_FALSE(fs::exists(dir_ / stale));
    EXPECT_FALSE(fs::exists(dir_ / fromTheFuture));
    EXPECT_TRUE(fs::exists(dir_ / held));
    EXPECT_TRUE(fs::exists(dir_ / fresh));
}

}  // namespace
}  // namespace vorandel::test
