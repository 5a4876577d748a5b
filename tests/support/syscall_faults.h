// Wrappers for RunOptions that run the program under strace and make its system calls fail,
// end early, wait or bring a signal.
#pragma once

#include <string>
#include <vector>

namespace vorandel::test {

// A wrapper for RunOptions that runs the program under strace, making the calls of
// `syscalls` (a comma-separated list) fail with `error` ("EIO"; or "retval=0", which makes a
// read find the end of its file early): every call, or those that strace's
// `when` expression picks ("2" the second, "2+" the second and later). strace counts the
// calls of each thread on its own, so "1" is the first call of every thread. With `path`,
// only calls on that file count and fail. Without strace the calling test fails: CI
// installs it.
std::vector<std::string> failingSyscalls(const std::string& syscalls, const std::string& error,
                                         const std::string& when = {},
                                         const std::string& path = {});

// A wrapper for RunOptions that runs the program under strace, tracing the calls of `syscalls`
// and tampering with them as strace's `injection` says ("pwrite64:delay_enter=300000",
// "link:signal=SIGKILL"). Without strace the calling test fails.
std::vector<std::string> injectingSyscalls(const std::string& syscalls,
                                           const std::string& injection);

}  // namespace vorandel::test
