/*
 * Gives tests a folder of their own that goes away with its owner, and the means to fill, list and
 * snapshot it and to wait for files to appear in it. The listing by entriesOf underlies both the
 * snapshot of contentsOf and the search for temporary files, which waitForTemporaryFile repeats
 * until one shows up. Names come back sorted and in UTF-8, so listings compare equal whatever
 * order the file system gives. The waits report a timeout by returning false, where a file that
 * readFile cannot open throws.
 */
#include "support/files.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"

namespace vorandel::test {

namespace {

std::filesystem::path scratchRoot(ScratchPlace place) {
#if defined(_WIN32)
    // Windows has no file system in memory; under wine, Linux's is the Unix root's drive.
    const std::filesystem::path memory = "Z:\\dev\\shm";
#else
    const std::filesystem::path memory = "/dev/shm";
#endif
    // With an error code the check returns false instead of throwing, so a memory file system that
    // is absent or out of reach falls back to the temporary folder.
    std::error_code error;
    if (place == ScratchPlace::Memory && std::filesystem::is_directory(memory, error)) {
        return memory;
    }
    return std::filesystem::temp_directory_path();
}

}  // namespace

ScratchDirectory::ScratchDirectory(ScratchPlace place) {
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::filesystem::path root = scratchRoot(place);
    std::random_device source;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "vorandel-test-";
        for (int i = 0; i < 10; ++i) {
            // The size of LETTERS counts its terminating null, so taking one off leaves 36
            // characters, at indexes 0 to 35.
            name += LETTERS[source() % (sizeof LETTERS - 1)];
        }
        // Creating the folder is itself the test for a free name: of two processes that draw the
        // same one, a single one gets true. A missing root throws here at once rather than using
        // up the attempts.
        const std::filesystem::path candidate = root / name;
        // False when the name is taken: then try another.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch directory");
}

ScratchDirectory::~ScratchDirectory() {
    // An exception leaving a destructor would end the test program, so a folder that cannot be
    // removed is left behind.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::entries() const {
    return entriesOf(path_);
}

#if defined(_WIN32)
// The C runtime's folder listing goes wrong past 260 characters, where FindFirstFileW on the
// program's own form of a long path does not.
std::vector<std::string> entriesOf(const std::filesystem::path& directory) {
    std::wstring pattern = platform::fileSystemPath(directory.u8string());
    // Drops trailing separators, so that a folder given with or without one yields the same
    // pattern.
    while (!pattern.empty() && (pattern.back() == L'\\' || pattern.back() == L'/')) {
        pattern.pop_back();
    }
    pattern += L"\\*";
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot list " + directory.u8string());
    }
    std::vector<std::string> names;
    // FindFirstFileW has already filled in the first entry, so it is handled before the next is
    // asked for.
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(std::filesystem::path(name).u8string());
        }
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}
#else
std::vector<std::string> entriesOf(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().u8string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
#endif

std::map<std::string, Bytes> contentsOf(const std::filesystem::path& directory) {
    std::map<std::string, Bytes> contents;
    for (const std::string& name : entriesOf(directory)) {
        const std::filesystem::path path = directory / name;
        // Does not follow links, so a link is recorded by its target, as "-> notes.txt", even when
        // that target does not exist.
        const std::filesystem::file_status status = std::filesystem::symlink_status(path);
        if (std::filesystem::is_symlink(status)) {
            contents[name] = "-> " + std::filesystem::read_symlink(path).u8string();
        } else if (std::filesystem::is_directory(status)) {
            contents[name] = "<folder>";
        } else {
            contents[name] = readFile(path);
        }
    }
    return contents;
}

bool isTemporaryName(const std::string& name) {
    // The whole name must match: vorandel-0123456789abcdef.tmp does, a scratch folder's
    // vorandel-test- name does not.
    static const std::regex temporary("vorandel-[0-9a-f]{16}\\.tmp");
    return std::regex_match(name, temporary);
}

std::vector<std::string> temporaryFilesIn(const std::filesystem::path& directory) {
    std::vector<std::string> found;
    for (const std::string& name : entriesOf(directory)) {
        if (isTemporaryName(name)) {
            found.push_back(name);
        }
    }
    return found;
}

bool waitForTemporaryFile(const std::filesystem::path& directory) {
    // The steady clock keeps the limit at 20 seconds even if the system's date is changed
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!temporaryFilesIn(directory).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool waitForFile(const std::filesystem::path& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Gives an empty string when the file cannot be opened or holds only white space.
std::string firstWordOf(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string word;
    file >> word;
    return word;
}

unsigned permissionBits(const std::filesystem::path& path) {
    return static_cast<unsigned>(std::filesystem::status(path).permissions() &
                                 std::filesystem::perms::mask);
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream contents;
    // An empty file sets the fail bit of contents, not an error here: the result is then an empty
    // string.
    contents << stream.rdbuf();
    return contents.str();
}

void writeFile(const std::filesystem::path& path, const Bytes& contents) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    // Also catches a file that could not be opened, since writing to a failed stream leaves it
    // failed.
    if (!stream) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    // The standard leaves this distribution's algorithm open, so a seed repeats its bytes with one
    // standard library but may give others with another.
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(size, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(byte(generator));
    }
    return bytes;
}

}  // namespace vorandel::test
