// What only Windows has: the extended-length form of long paths, the manifest that Windows
// reads when it starts the program, and the read-only, hidden and system marks of a file.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "command_line_fixture.h"
#include "platform/platform.h"
#include "support/test_support.h"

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

using test::CommandLine;

// A read-only file is its owner's protection: the run fails as for any target that cannot be
// replaced, and leaves nothing behind.
TEST_F(CommandLine, AReadOnlyTargetIsNotReplaced) {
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

TEST_F(CommandLine, AReplacedFileStaysHiddenAndSystem) {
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

}  // namespace
}  // namespace vorandel::platform
