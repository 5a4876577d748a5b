// What only Windows has: the extended-length form of long paths, and the manifest that
// Windows reads when it starts the program.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace vorandel::platform
