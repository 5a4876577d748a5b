#include "support/syscall_faults.h"

#include <gtest/gtest.h>

#include "support/run_program.h"

namespace vorandel::test {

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
