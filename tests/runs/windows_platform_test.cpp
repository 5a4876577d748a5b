// What only Windows has: the extended-length form of long paths, the manifest that Windows
// reads when it starts the program, the read-only, hidden and system marks of a file, the
// console's events and the end of a run that crashes.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "output/replacing_output.h"
#include "platform/output_steps.h"
#include "platform/platform.h"
#include "platform/windows/test_seams.h"
#include "support/files.h"
#include "support/program_runs.h"
#include "support/run_program.h"

namespace vorandel::platform {
namespace {

std::wstring widened(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

TEST(WindowsPaths, OnlyLongPathsTakeTheExtendedForm) {
    const std::string longName(300, 'a');
    const struct {
        std::string given;
        std::wstring expected;
    } cases[] = {
        {"notes.txt", L"notes.txt"},
        {"NUL", L"NUL"},
        {"C:notes.txt", L"C:notes.txt"},
        {"C:\\folder\\notes.txt", L"C:\\folder\\notes.txt"},
        {"C:/" + longName, L"\\\\?\\C:\\" + widened(longName)},
        {"C:\\x\\..\\.\\" + longName, L"\\\\?\\C:\\" + widened(longName)},
        {"\\\\server\\share\\" + longName, L"\\\\?\\UNC\\server\\share\\" + widened(longName)},
        {"\\\\?\\C:\\" + longName, L"\\\\?\\C:\\" + widened(longName)},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.given.substr(0, 30));
        EXPECT_EQ(fileSystemPath(test.given), test.expected);
    }
}

// A path with a stream part is no input, and a name with one no output, in each form that a path
// takes: the key's name too, and a share's, which wine cannot reach (without the refusal the
// open fails there on the network instead). A drive's colon is no stream's.
TEST(WindowsPaths, AStreamPartIsNoInputAndNoOutput) {
    test::ScratchDirectory dir;
    const std::string folder = std::filesystem::path(dir.path()).make_preferred().u8string();
    const std::string streams[] = {
        folder + "\\vorandel.masterkey::$DATA",        folder + "\\vorandel.masterkey:s",
        "\\\\?\\" + folder + "\\notes.txt:s:$DATA",    "\\\\server\\share\\notes.txt:s",
        "\\\\?\\UNC\\server\\share\\notes.txt::$DATA",
    };
    for (const std::string& path : streams) {
        SCOPED_TRACE(path);
        EXPECT_EQ(InputFile(path.c_str()).openFailure().code, ERROR_INVALID_NAME);
        const ReplacingOutput output(path.c_str(), OWNER_ONLY);
        EXPECT_FALSE(output.isOpen());
        EXPECT_EQ(output.failure().code, ERROR_INVALID_NAME);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{});
    }
    EXPECT_EQ(InputFile((folder + "\\sub:s\\notes.txt").c_str()).openFailure().code,
              ERROR_INVALID_NAME);
    test::writeFile(dir / "notes.txt", "a file");
    for (const std::string& path : {folder + "\\notes.txt", "\\\\?\\" + folder + "\\notes.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(InputFile(path.c_str()).isOpen());
    }
}

// Without this manifest a path past 260 characters fails on Windows even where the system
// allows long paths.
TEST(WindowsExecutable, DeclaresItselfLongPathAware) {
    const std::string executable = VORANDEL_EXECUTABLE;
    const HMODULE image =
        ::LoadLibraryExW(test::executablePath().c_str(), nullptr,
                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << executable;
    const HRSRC found = ::FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(found, nullptr) << "no application manifest in " << executable;
    const char* text = static_cast<const char*>(::LockResource(::LoadResource(image, found)));
    const std::string manifest(text, ::SizeofResource(image, found));
    ::FreeLibrary(image);
    EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
}

DWORD attributesOf(const std::filesystem::path& path) {
    return ::GetFileAttributesW(path.wstring().c_str());
}

void setAttributes(const std::filesystem::path& path, DWORD attributes) {
    ASSERT_TRUE(::SetFileAttributesW(path.wstring().c_str(), attributes)) << path;
}

using test::Outputs;

// A read-only file is its owner's protection: the run fails as for any target that cannot be
// replaced, and leaves nothing behind.
TEST_F(Outputs, AReadOnlyTargetIsNotReplaced) {
    const std::filesystem::path target = dir_ / "notes.txt.vorandel";
    test::writeFile(target, "the older file");
    setAttributes(target, FILE_ATTRIBUTE_READONLY);
    const test::RunResult result = run({"-crypt", "notes.txt"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.output, test::openFailed("notes.txt"));
    setAttributes(target, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(test::readFile(target), "the older file");
    expectEntries({"notes.txt", "notes.txt.vorandel", "vorandel.masterkey"});
}

TEST_F(Outputs, AReplacedFileStaysHiddenAndSystem) {
    const std::filesystem::path target = dir_ / "notes.txt.vorandel";
    test::writeFile(target, "the older file");
    setAttributes(target, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    ASSERT_EQ(run({"-crypt", "notes.txt"}).exitStatus, 0);
    EXPECT_EQ(test::readFile(target), encrypted(NOTES));
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    EXPECT_EQ(attributesOf(target) & kept, kept);
    // A file that was neither stays neither.
    setAttributes(target, FILE_ATTRIBUTE_NORMAL);
    ASSERT_EQ(run({"-crypt", "notes.txt"}).exitStatus, 0);
    EXPECT_EQ(attributesOf(target) & kept, 0u);
}

// A name that someone else put in the folder is never reused: not under a temporary file's
// name, nor under a backup's, whatever access the new file would have.
TEST(WindowsReplaceSteps, ANameAlreadyTakenIsNeverReused) {
    test::ScratchDirectory dir;
    const OutputFolder folder(dir.path().u8string() + "\\");
    const std::string temporary = "vorandel-00000000000000aa.tmp";
    test::writeFile(dir / temporary, "planted");
    for (const OutputAccess& access : {OWNER_ONLY, OutputAccess{false, 0644}}) {
        int slot = -1;
        bool taken = false;
        EXPECT_EQ(createArmedFile(folder, temporary, access, slot, taken), NO_HANDLE);
        EXPECT_TRUE(taken);
        EXPECT_EQ(test::readFile(dir / temporary), "planted");
    }
    test::writeFile(dir / "vorandel.masterkey", "the key");
    test::writeFile(dir / "vorandel.masterkey.~1~", "planted");
    for (const BackupAccess access : {BackupAccess::OwnerOnly, BackupAccess::AsReplaced}) {
        EXPECT_EQ(linkAs(folder, "vorandel.masterkey", "vorandel.masterkey.~1~", access),
                  NewName::Taken);
        EXPECT_EQ(test::readFile(dir / "vorandel.masterkey.~1~"), "planted");
    }
}

// Only the answer that no file is there is absence: a name the system cannot look at is of
// unknown presence, which -init takes as a reason to stop, never to replace the key without a
// backup. Wine looks at a name with a wildcard in it no more than Windows does.
TEST(WindowsReplaceSteps, OnlyANameThatIsNotThereIsAbsent) {
    test::ScratchDirectory dir;
    const OutputFolder folder(dir.path().u8string() + "\\");
    test::writeFile(dir / "vorandel.masterkey", "the key");
    EXPECT_EQ(presenceOf(folder, "vorandel.masterkey"), Presence::Present);
    EXPECT_EQ(presenceOf(folder, "vorandel.masterkey.~1~"), Presence::Absent);
    EXPECT_EQ(presenceOf(folder, "no folder\\vorandel.masterkey"), Presence::Absent);
    for (const char* name : {"vorandel.masterkey?", "vorandel*", "vorandel.masterkey\"\""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(presenceOf(folder, name), Presence::Unknown);
    }
}

// Where the owner-only access list cannot be made, no owner-only file is made at all, rather
// than one with whatever access the folder passes on.
TEST(WindowsReplaceSteps, NoOwnerOnlyFileWithoutItsAccessList) {
    test::ScratchDirectory dir;
    const OutputFolder folder(dir.path().u8string() + "\\");
    int slot = -1;
    bool taken = false;
    EXPECT_EQ(createArmedFileUnder(nullptr, folder, "vorandel.masterkey", OWNER_ONLY, slot, taken),
              NO_HANDLE);
    EXPECT_FALSE(taken);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

// Every console event that ends the process removes the temporary file of an output being
// written. Wine delivers only Ctrl+C from outside, so the handler is called here, in a process of
// its own each time: once it has run, it keeps every other temporary file from being made. The
// name goes once the process has ended and closed the file.
TEST(WindowsConsoleEvents, EveryEventThatEndsTheRunRemovesTheTemporaryFile) {
    for (const DWORD event : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT,
                              CTRL_SHUTDOWN_EVENT}) {
        SCOPED_TRACE(event);
        // The same name in the child process, which runs this test again up to its statement.
        const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                             ("vorandel-console-event-" + std::to_string(event));
        std::filesystem::create_directory(folder);
        EXPECT_EXIT(
            {
                ReplacingOutput output((folder / "target").u8string().c_str(), OWNER_ONLY);
                const bool made = output.isOpen() && test::entriesOf(folder).size() == 1;
                endRunOnConsoleEvent(event);
                ::ExitProcess(made ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(test::entriesOf(folder), std::vector<std::string>{});
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

// A run that crashes, or aborts, ends at once with the status a crash would give, its
// temporary file removed, and the system shows no dialog and writes no report of it, which
// could hold the key. Wine has no crash reporter to watch; it shows the error mode and the
// end. Each crash in a process of its own, as for the console events.
TEST(WindowsCrashes, ACrashRemovesTheTemporaryFileAndEndsTheRunAtOnce) {
    const struct {
        const char* name;
        void (*crash)();
        DWORD status;
    } crashes[] = {
        {"access violation",
         [] {
             // A page that may not be touched (wine maps the page at 0).
             int* volatile page = static_cast<int*>(
                 ::VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
             *page = 1;
         },
         static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)},
        {"abort", [] { std::abort(); }, 3},
    };
    for (const auto& test : crashes) {
        SCOPED_TRACE(test.name);
        const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                             ("vorandel-crash-" + std::to_string(test.status));
        std::filesystem::create_directory(folder);
        EXPECT_EXIT(
            {
                // As the process may have been started with no such mode at all.
                ::SetErrorMode(0);
                keepSecretsOutOfCrashDumps();
                const UINT quiet = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX;
                ReplacingOutput output((folder / "target").u8string().c_str(), OWNER_ONLY);
                if (!output.isOpen() || test::entriesOf(folder).size() != 1 ||
                    (::GetErrorMode() & quiet) != quiet) {
                    ::ExitProcess(1);
                }
                test.crash();
            },
            ::testing::ExitedWithCode(static_cast<int>(test.status)), "");
        EXPECT_EQ(test::entriesOf(folder), std::vector<std::string>{});
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

}  // namespace
}  // namespace vorandel::platform
