// Running the built program on POSIX systems: fork, then exec in the scratch folder with
// standard output on a pipe.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "support/run_program.h"

namespace vorandel::test {

namespace {

// Far longer than any run of the suite takes, even under valgrind or the sanitizers.
constexpr auto RUN_TIME_LIMIT = std::chrono::minutes(20);

[[noreturn]] void runChild(const std::filesystem::path& directory,
                           const std::vector<std::string>& arguments, const RunOptions& options,
                           int outputPipe, int errorPipe) {
    if (options.brokenOutput) {
        int ends[2];
        if (::pipe(ends) != 0) {
            ::_exit(127);
        }
        ::close(ends[0]);
        ::dup2(ends[1], STDOUT_FILENO);
        ::close(ends[1]);
    } else {
        ::dup2(outputPipe, STDOUT_FILENO);
    }
    ::close(outputPipe);
    ::dup2(errorPipe, STDERR_FILENO);
    ::close(errorPipe);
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
    // A run that a signal ends with a core dump leaves no core file among the test's files,
    // unless the test asks for one.
    const rlimit coreSize = options.coreDumps ? rlimit{RLIM_INFINITY, RLIM_INFINITY} : rlimit{0, 0};
    ::setrlimit(RLIMIT_CORE, &coreSize);
    if (options.umask >= 0) {
        ::umask(static_cast<mode_t>(options.umask));
    }
    // Every signal as a fresh process has it, whatever the test runner was started with: nohup
    // and a shell's background job leave some ignored, which the program would then keep.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (signalNumber != SIGKILL && signalNumber != SIGSTOP) {
            std::signal(signalNumber, SIG_DFL);
        }
    }
    for (int signalNumber : options.ignoredSignals) {
        std::signal(signalNumber, SIG_IGN);
    }
    if (options.ownProcessGroup) {
        ::setpgid(0, 0);
    }
    std::vector<std::string> command = options.wrapper;
    // Set by a separate command, since a test run under valgrind would only pretend to lower
    // the limit for its own child, or could not start under it at all (valgrind writes files
    // of its own before the program starts).
    if (options.maxOpenFiles >= 0) {
        const std::string limit = std::to_string(options.maxOpenFiles);
        command.insert(command.begin(), {"prlimit", "--nofile=" + limit + ":" + limit, "--"});
    }
    if (options.maxFileBytes >= 0) {
        const std::string limit = std::to_string(options.maxFileBytes);
        command.insert(command.begin(), {"prlimit", "--fsize=" + limit + ":" + limit, "--"});
    }
    if (options.maxStackBytes >= 0) {
        const std::string limit = std::to_string(options.maxStackBytes);
        command.insert(command.begin(), {"prlimit", "--stack=" + limit + ":" + limit, "--"});
    }
    if (options.maxAddressSpace >= 0) {
        const std::string limit = std::to_string(options.maxAddressSpace);
        command.insert(command.begin(), {"prlimit", "--as=" + limit + ":" + limit, "--"});
    }
#if defined(VORANDEL_EMULATOR)
    command.push_back(VORANDEL_EMULATOR);
#endif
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

std::string systemReason(int code) {
    return std::strerror(code);
}

bool hasCommand(const std::string& command) {
    return std::system(("command -v " + command + " >/dev/null 2>&1").c_str()) == 0;
}

RunningVorandel::RunningVorandel(const std::filesystem::path& directory,
                                 const std::vector<std::string>& arguments,
                                 const RunOptions& options) {
    int outputEnds[2];
    int errorEnds[2];
    if (::pipe(outputEnds) != 0 || ::pipe(errorEnds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        ::close(outputEnds[0]);
        ::close(errorEnds[0]);
        runChild(directory, arguments, options, outputEnds[1], errorEnds[1]);
    }
    ::close(outputEnds[1]);
    ::close(errorEnds[1]);
    process_ = child;
    output_ = outputEnds[0];
    errors_ = errorEnds[0];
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
    RunResult result{-1, {}, {}};
    // Both streams at once, so that neither can fill up while the other is read.
    pollfd streams[2] = {{static_cast<int>(output_), POLLIN, 0},
                         {static_cast<int>(errors_), POLLIN, 0}};
    std::string* texts[2] = {&result.output, &result.errors};
    const auto deadline = std::chrono::steady_clock::now() + RUN_TIME_LIMIT;
    for (int open = 2; open > 0;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const int ready =
            ::poll(streams, 2, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready == 0) {
            // A run that hangs fails its test, with a reason, rather than holding up the suite.
            ::kill(static_cast<pid_t>(process_), SIGKILL);
            result.errors +=
                "[the test stopped the run: it went on past the time any run may take]";
            for (pollfd& stream : streams) {
                if (stream.fd >= 0) {
                    ::close(stream.fd);
                }
            }
            break;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || streams[i].revents == 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t count = ::read(streams[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                ::close(streams[i].fd);
                streams[i].fd = -1;
                --open;
            }
        }
    }
    output_ = -1;
    errors_ = -1;
    int status = 0;
    ::waitpid(static_cast<pid_t>(process_), &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult runVorandel(const std::filesystem::path& directory,
                      const std::vector<std::string>& arguments, const RunOptions& options) {
    return RunningVorandel(directory, arguments, options).wait();
}

long pidOfAnEndedProcess() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

UnreapedChild::UnreapedChild() {
    const pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    process_ = child;
    // Until it has ended: a zombie is a process whose state in /proc is Z.
    const std::string stat = "/proc/" + std::to_string(child) + "/stat";
    for (int tries = 0; tries < 2000; ++tries) {
        std::ifstream file(stat);
        std::string line;
        std::getline(file, line);
        const std::size_t name = line.rfind(')');
        if (name != std::string::npos && line.compare(name, 3, ") Z") == 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

UnreapedChild::~UnreapedChild() {
    int status = 0;
    while (::waitpid(static_cast<pid_t>(process_), &status, 0) < 0 && errno == EINTR) {
    }
}

std::string whyGdbCannotHoldTheProgram() {
#if defined(VORANDEL_SANITIZED)
    return "a sanitizer's runtime does not run under gdb's breakpoints as it should";
#else
    return hasCommand("gdb") ? std::string() : "holding the run at a point needs gdb (Debian: gdb)";
#endif
}

std::vector<std::string> heldUnderGdb(const std::string& breakpoint, const std::string& meanwhile,
                                      const std::filesystem::path& log, int hit) {
    std::vector<std::string> wrapper = {"gdb",
                                        "-batch",
                                        "-q",
                                        "-ex",
                                        "set logging file " + log.string(),
                                        "-ex",
                                        "set logging redirect on",
                                        "-ex",
                                        "set logging enabled on",
                                        "-ex",
                                        "set breakpoint pending on",
                                        "-ex",
                                        "break " + breakpoint};
    if (hit > 1) {
        wrapper.insert(wrapper.end(), {"-ex", "ignore 1 " + std::to_string(hit - 1)});
    }
    wrapper.insert(wrapper.end(),
                   {"-ex", "run", "-ex", "shell (" + meanwhile + ") >/dev/null 2>&1", "-ex",
                    "delete", "-ex", "continue", "-ex", "quit $_exitcode", "--args"});
    return wrapper;
}

bool heldThere(const std::filesystem::path& log) {
    std::ifstream file(log);
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    return text.find("Breakpoint 1, ") != std::string::npos;
}

}  // namespace vorandel::test
