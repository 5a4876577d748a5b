#include "support/test_support.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "cipher/block_bytes.h"
#include "keystore/key_file.h"
#include "platform/platform.h"
#include "reference.h"

namespace vorandel::test {

namespace {

std::filesystem::path scratchRoot(ScratchPlace place) {
#if defined(_WIN32)
    // Windows has no file system in memory; under wine, Linux's is the Unix root's drive.
    const std::filesystem::path memory = "Z:\\dev\\shm";
#else
    const std::filesystem::path memory = "/dev/shm";
#endif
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
            name += LETTERS[source() % (sizeof LETTERS - 1)];
        }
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

std::string firstWordOf(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string word;
    file >> word;
    return word;
}

#if !defined(_WIN32)
LockMaker thisMachine(const std::string& process) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::string machine = firstWordOf("/etc/machine-id");
    if (machine.empty()) {
        machine = firstWordOf("/var/lib/dbus/machine-id");
    }
    return {host, machine, firstWordOf("/proc/sys/kernel/random/boot_id"), process};
}

std::string writeLockFile(const std::filesystem::path& path, const LockMaker& maker) {
    const std::string text = "vorandel lock\nhost " + maker.host + "\nmachine " + maker.machine +
                             "\nboot " + maker.boot + "\nprocess " + maker.process + "\n";
    writeFile(path, text);
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return text;
}
#endif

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
    contents << stream.rdbuf();
    return contents.str();
}

void writeFile(const std::filesystem::path& path, const Bytes& contents) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!stream) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void writeKeyFile(const std::filesystem::path& path, const Bytes& contents) {
    writeFile(path, contents);
    std::filesystem::permissions(
        path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(size, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(byte(generator));
    }
    return bytes;
}

MasterKey keyFromDigits(const std::string& digits) {
    MasterKey key{};
    if (!parseKeyFile("\n" + digits, key)) {
        throw std::invalid_argument("not 32 hexadecimal digits: " + digits);
    }
    return key;
}

CipherContext contextFor(const MasterKey& key) {
    CipherContext context{};
    context.masterKey = key;
    context.expandKey();
    return context;
}

Bytes keyFileFor(const std::string& digits) {
    const MasterKey key = keyFromDigits(digits);
    std::array<unsigned char, KEY_BYTES> bytes{};
    for (std::size_t i = 0; i < KEY_BYTES; ++i) {
        bytes[i] = static_cast<unsigned char>(key[i / 4] >> (24 - 8 * (i % 4)));
    }
    return formatKeyFile(bytes);
}

std::string keyDigitsOf(const Bytes& keyFileText) {
    const std::string zeros(32, '0');
    return keyFileText.substr(keyFileFor(zeros).find(zeros), zeros.size());
}

Bytes transformWithKey(const MasterKey& key, const Bytes& data, Direction direction) {
    return transformWithSubkeys(reference::expandedKey(key), data, direction);
}

Bytes transformWithSubkeys(const SubkeyTable& subkeys, Bytes data, Direction direction) {
    reference::processBlocks(subkeys, reinterpret_cast<unsigned char*>(data.data()), data.size(),
                             direction);
    return data;
}

Bytes encryptedFile(const MasterKey& key, const Bytes& plaintext) {
    return reference::encryptedFile(reference::expandedKey(key), plaintext);
}

std::vector<std::string> injectingSyscalls(const std::string& syscalls,
                                           const std::string& injection) {
    if (!hasCommand("strace")) {
        ADD_FAILURE() << "strace is needed to tamper with system calls";
    }
    // The leak checker of a sanitizer build cannot run under ptrace; and strace keeps its own
    // words off the program's standard error.
    return {"env",    "ASAN_OPTIONS=detect_leaks=0",
            "strace", "-f",
            "-e",     "quiet=all",
            "-o",     "/dev/null",
            "-e",     "trace=" + syscalls,
            "-e",     "inject=" + injection};
}

std::vector<std::string> failingSyscalls(const std::string& syscalls, const std::string& error,
                                         const std::string& when, const std::string& path) {
    const std::string result = error.rfind("retval=", 0) == 0 ? error : "error=" + error;
    std::vector<std::string> wrapper = injectingSyscalls(
        syscalls, syscalls + ":" + result + (when.empty() ? "" : ":when=" + when));
    if (!path.empty()) {
        wrapper.insert(wrapper.end(), {"-P", path});
    }
    return wrapper;
}

}  // namespace vorandel::test
