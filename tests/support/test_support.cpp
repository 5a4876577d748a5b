/*
 * Gives tests scratch folders, file contents, keyed encryption to compare against, and runs of the
 * built program. The cipher helpers build on one another: digits become a master key, the key an
 * expanded context, and its subkeys transform data block by block. A run forks a child that sets
 * up its streams, limits and signals before it executes the program, while the parent keeps the
 * read end of a pipe. Waiting drains that pipe and then reaps the child, which also marks the run
 * as finished for the destructor.
 */
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "cipher/block_bytes.h"
#include "keystore/key_file.h"

namespace vorandel::test {

ScratchDirectory::ScratchDirectory() {
    // mkdtemp replaces the six X's in place, so it needs this writable string, which afterwards
    // holds the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorandel-test-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a scratch directory");
    }
    path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    // With an error code remove_all reports failure without throwing a filesystem error, which
    // must not leave a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::entries() const {
    return entriesOf(path_);
}

std::vector<std::string> entriesOf(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    // The iterator's order is unspecified; sorting lets tests compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream contents;
    // For an empty file this sets the fail bit of `contents`, not of `stream`, and the result is
    // simply an empty string.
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

Bytes randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    Bytes bytes(size, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(byte(generator));
    }
    return bytes;
}

// Feeds the digits to the key reader one character at a time, then EOF for as long as it asks. The
// cast to unsigned char keeps a byte above 0x7F from turning negative and being taken for EOF.
// Throws when the reader finds no key.
MasterKey keyFromDigits(const std::string& digits) {
    std::string text = "\n" + digits;
    std::size_t position = 0;
    const std::optional<MasterKey> key = readKeyText([&] {
        return position < text.size() ? static_cast<unsigned char>(text[position++]) : EOF;
    });
    if (!key) {
        throw std::invalid_argument("not 32 hexadecimal digits: " + digits);
    }
    return *key;
}

CipherContext contextFor(const MasterKey& key) {
    CipherContext context{};
    context.masterKey = key;
    // Expansion works from the master key, so that has to be set first.
    context.expandKey();
    return context;
}

Bytes keyFileFor(const std::string& digits) {
    const MasterKey key = keyFromDigits(digits);
    std::array<unsigned char, KEY_BYTES> bytes{};
    for (std::size_t i = 0; i < KEY_BYTES; ++i) {
        // Takes each 32-bit word's highest byte first: byte 5 is key[1] >> 16, the second byte of
        // the second word.
        bytes[i] = static_cast<unsigned char>(key[i / 4] >> (24 - 8 * (i % 4)));
    }
    return formatKeyFile(bytes);
}

Bytes transformWithKey(const MasterKey& key, const Bytes& data, Direction direction) {
    return transformWithSubkeys(contextFor(key).subkeys, data, direction);
}

// `data` is the function's own copy, changed in place and returned. The master key in the context
// stays zero, as the subkeys are supplied ready made.
Bytes transformWithSubkeys(const SubkeyTable& subkeys, Bytes data, Direction direction) {
    CipherContext context{};
    context.subkeys = subkeys;
    for (std::size_t at = 0; at + BLOCK_BYTES <= data.size(); at += BLOCK_BYTES) {
        auto* block = reinterpret_cast<unsigned char*>(data.data() + at);
        context.input = loadBlock(block);
        context.processBlock(direction);
        storeBlock(context.output, block);
    }
    return data;
}

Bytes encryptedFile(const MasterKey& key, const Bytes& plaintext) {
    Bytes padded = plaintext + '\x80';
    // Rounds up to the next whole block and adds one when the plaintext already fills its blocks:
    // an empty plaintext gives one block, exactly two blocks give three. The 0x80 byte therefore
    // always fits.
    padded.resize((plaintext.size() / BLOCK_BYTES + 1) * BLOCK_BYTES, '\0');
    return transformWithKey(key, padded, ENCRYPT);
}

namespace {

// Runs in the forked child and must never return into the test. Failures leave through _exit,
// which skips the exit handlers and buffered output copied from the parent; 127 is the status a
// shell gives for a command it cannot run.
[[noreturn]] void runChild(const std::filesystem::path& directory,
                           const std::vector<std::string>& arguments, const RunOptions& options,
                           int outputPipe) {
    ::dup2(outputPipe, STDOUT_FILENO);
    ::close(outputPipe);
    const int nullInput = ::open("/dev/null", O_RDONLY);
    ::dup2(nullInput, STDIN_FILENO);
    ::close(nullInput);
    // Only the standard streams reach the program, whatever the test runner left open.
    for (int descriptor = 3; descriptor < 1024; ++descriptor) {
        ::close(descriptor);
    }
    if (::chdir(directory.c_str()) != 0) {
        ::_exit(127);
    }
    if (options.maxFileBytes >= 0) {
        // By default SIGXFSZ would kill the program at the limit. Ignored, which lasts across
        // exec, it lets the write fail with EFBIG instead.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(options.maxFileBytes),
                           static_cast<rlim_t>(options.maxFileBytes)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (int signalNumber : options.ignoredSignals) {
        std::signal(signalNumber, SIG_IGN);
    }
    std::vector<std::string> command = options.wrapper;
    if (options.maxOpenFiles >= 0) {
        // Set by a separate command, since a test run under valgrind would only pretend to
        // lower the limit for its own child.
        const std::string limit = std::to_string(options.maxOpenFiles);
        // prlimit goes in front of the wrapper, so the limit holds for both: with 16 and strace
        // the command is "prlimit --nofile=16:16 -- strace ... program".
        command.insert(command.begin(), {"prlimit", "--nofile=" + limit + ":" + limit, "--"});
    }
    command.push_back(VORANDEL_EXECUTABLE);
    command.insert(command.end(), arguments.begin(), arguments.end());
    // These pointers reach into the strings of `command`, which must not change from here until
    // exec.
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace

// For "fsync", "EIO" and "2" the clause reads "inject=fsync:error=EIO:when=2". The list ends in
// strace's options, so the program can be appended directly. A missing strace is recorded as a
// test failure, but the wrapper is still returned.
std::vector<std::string> failingSyscalls(const std::string& syscalls, const std::string& error,
                                         const std::string& when, const std::string& path) {
    if (!hasCommand("strace")) {
        ADD_FAILURE() << "strace is needed to make system calls fail";
    }
    // The leak checker of a sanitizer build cannot run under ptrace.
    std::vector<std::string> wrapper = {
        "env",
        "ASAN_OPTIONS=detect_leaks=0",
        "strace",
        "-f",
        "-qq",
        "-o",
        "/dev/null",
        "-e",
        "trace=" + syscalls,
        "-e",
        "inject=" + syscalls + ":error=" + error + (when.empty() ? "" : ":when=" + when)};
    if (!path.empty()) {
        wrapper.insert(wrapper.end(), {"-P", path});
    }
    return wrapper;
}

bool hasCommand(const std::string& command) {
    return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

RunningVorandel::RunningVorandel(const std::filesystem::path& directory,
                                 const std::vector<std::string>& arguments,
                                 const RunOptions& options) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        ::close(pipeEnds[0]);
        runChild(directory, arguments, options, pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    // The parent's write end is closed by now; were it open, wait() would never see the end of the
    // output.
    output_ = pipeEnds[0];
}

RunningVorandel::~RunningVorandel() {
    // output_ is still open only if wait() has not run, so a process that was already reaped is
    // not signalled here.
    if (output_ >= 0) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

void RunningVorandel::signal(int signalNumber) const {
    ::kill(pid_, signalNumber);
}

// Reads to the end of the output before reaping: a program blocked on a full pipe could not exit,
// and waiting for it first would hang. Call it once, as it closes the pipe and gives up the pid.
RunResult RunningVorandel::wait() {
    RunResult result{-1, {}};
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(output_, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(output_);
    output_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // A run ended by SIGKILL, signal 9, reports 137.
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult runVorandel(const std::filesystem::path& directory,
                      const std::vector<std::string>& arguments, const RunOptions& options) {
    // The temporary lives until wait() has returned, so its destructor finds the pipe closed and
    // does nothing.
    return RunningVorandel(directory, arguments, options).wait();
}

}  // namespace vorandel::test
