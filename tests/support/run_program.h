// Running the built program: in a folder, with arguments, limits and a wrapper, left running
// until the test waits for it, and what it wrote to its two streams; the system's words for an
// error as it shows them, and whether a command it may be wrapped in is there.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vorandel::test {

// All but the wrapper are POSIX only; Windows runs ignore them.
struct RunOptions {
    long maxFileBytes = -1;            // RLIMIT_FSIZE
    long maxOpenFiles = -1;            // RLIMIT_NOFILE
    long maxAddressSpace = -1;         // RLIMIT_AS, in bytes
    long maxStackBytes = -1;           // RLIMIT_STACK
    int umask = -1;                    // the file mode creation mask the program starts with
    bool coreDumps = false;            // RLIMIT_CORE unlimited, as after ulimit -c unlimited
    bool brokenOutput = false;         // standard output a pipe whose reader is gone
    std::vector<std::string> wrapper;  // a command that runs the program, such as strace
    std::vector<int> ignoredSignals;   // ignored when the program starts, as nohup does
    // POSIX: a process group of its own. A run that the test stops needs one: in the test's
    // group, it would get SIGHUP whenever that group is orphaned meanwhile, as happens when
    // the shell that started the suite in the background exits.
    bool ownProcessGroup = false;
};

struct RunResult {
    int exitStatus;      // the exit status, or 128 + signal when a signal ended the run
    std::string output;  // everything written to standard output, with CR LF read as LF
    std::string errors;  // everything written to standard error, with CR LF read as LF
};

// The built vorandel, started in `directory` with these arguments (after the program name)
// and left running until wait(). Killed and reaped if the object goes away first.
class RunningVorandel {
  public:
    RunningVorandel(const std::filesystem::path& directory,
                    const std::vector<std::string>& arguments, const RunOptions& options = {});
    ~RunningVorandel();
    RunningVorandel(const RunningVorandel&) = delete;
    RunningVorandel& operator=(const RunningVorandel&) = delete;

    // POSIX: sends the signal. Windows: any signal ends the process at once, as SIGKILL.
    void signal(int signalNumber) const;
    RunResult wait();

    // The pid of the process started: the wrapper's, when there is one. POSIX only.
    std::intptr_t processId() const { return process_; }

  private:
    std::intptr_t process_ = -1;  // the pid on POSIX, the process handle on Windows
    std::intptr_t output_ = -1;   // the read end of the program's standard output
    std::intptr_t errors_ = -1;   // the read end of its standard error
};

// Runs the built vorandel in `directory` with these arguments and waits for it to end.
RunResult runVorandel(const std::filesystem::path& directory,
                      const std::vector<std::string>& arguments, const RunOptions& options = {});

#if defined(_WIN32)
// The built program's path as Windows names it.
std::wstring executablePath();
#endif

#if !defined(_WIN32)
// The number of a process that has ended and been reaped, so that no process has it now.
long pidOfAnEndedProcess();

// A child process that has ended at once and that the test leaves unreaped, a zombie, until
// the object goes away: its number and start time still stand in /proc.
class UnreapedChild {
  public:
    UnreapedChild();
    ~UnreapedChild();
    UnreapedChild(const UnreapedChild&) = delete;
    UnreapedChild& operator=(const UnreapedChild&) = delete;

    long pid() const { return static_cast<long>(process_); }

  private:
    std::intptr_t process_ = -1;
};

// Why gdb cannot hold the program at a point here; empty when it can.
std::string whyGdbCannotHoldTheProgram();

// A wrapper for RunOptions that runs the program under gdb, holds it where it reaches the
// function `breakpoint` (the program's own, or the C library's) for the `hit`th time, runs the
// shell command `meanwhile` there, and lets it go on: the race that command stands for happens in
// that very moment. The run's exit status and streams are its own; gdb's words go to `log`, which
// names the breakpoint once it was reached (heldThere).
std::vector<std::string> heldUnderGdb(const std::string& breakpoint, const std::string& meanwhile,
                                      const std::filesystem::path& log, int hit = 1);
bool heldThere(const std::filesystem::path& log);
#endif

// The system's words for its error `code` (errno on POSIX systems, GetLastError on Windows) as
// the program puts them after a path on standard error.
std::string systemReason(int code);

// True when `command` can be found on the PATH.
bool hasCommand(const std::string& command);

}  // namespace vorandel::test
