// Running the built program on POSIX systems: fork, then exec in the scratch folder with
// standard output on a pipe.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "support/test_support.h"

namespace vorandel::test {

namespace {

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
        command.insert(command.begin(), {"prlimit", "--nofile=" + limit + ":" + limit, "--"});
    }
    command.push_back(VORANDEL_EXECUTABLE);
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : command) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace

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
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ::close(pipeEnds[0]);
        runChild(directory, arguments, options, pipeEnds[1]);
    }
    ::close(pipeEnds[1]);
    process_ = child;
    output_ = pipeEnds[0];
}

RunningVorandel::~RunningVorandel() {
    if (output_ >= 0) {
        ::kill(static_cast<pid_t>(process_), SIGKILL);
        wait();
    }
}

void RunningVorandel::signal(int signalNumber) const {
    ::kill(static_cast<pid_t>(process_), signalNumber);
}

RunResult RunningVorandel::wait() {
    RunResult result{-1, {}};
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(static_cast<int>(output_), buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(static_cast<int>(output_));
    output_ = -1;
    int status = 0;
    ::waitpid(static_cast<pid_t>(process_), &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult runVorandel(const std::filesystem::path& directory,
                      const std::vector<std::string>& arguments, const RunOptions& options) {
    return RunningVorandel(directory, arguments, options).wait();
}

}  // namespace vorandel::test
