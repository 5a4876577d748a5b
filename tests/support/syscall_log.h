// The system calls of a run of the program, as strace records them: for tests that check the
// order of the steps that make an output durable, or that pick one call to make fail.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace vorandel::test {

struct Syscall {
    std::string thread;     // the thread's id, as strace names it
    std::string name;       // openat, fsync, renameat2, ...
    std::string arguments;  // as strace prints them, between the parentheses
    std::string result;     // "3", "0", "-1 EIO (Input/output error)"
    bool succeeded() const { return !result.empty() && result[0] != '-'; }
    // The first argument, such as the descriptor of write(5, ...) or the folder of openat.
    std::string firstArgument() const { return arguments.substr(0, arguments.find(',')); }
};

struct TracedRun {
    RunResult result;
    std::vector<Syscall> calls;  // in the order they completed
};

// Runs the program in `directory` under strace, tracing `syscalls` (strace's -e trace=
// list), with `extra` strace options before the program (more -e inject=... clauses), and
// strace itself under `outer` where that is given (a memory cgroup's wrapper). Without strace
// the calling test fails: CI installs it.
TracedRun traceRun(const std::filesystem::path& directory,
                   const std::vector<std::string>& arguments, const std::string& syscalls,
                   const std::vector<std::string>& extra = {},
                   const std::vector<std::string>& outer = {});

// The calls read back from a log that strace -f wrote, a call that a thread switch split
// into "<unfinished ...>" and "<... resumed>" joined again.
std::vector<Syscall> readSyscallLog(const std::filesystem::path& log);

// Whether a quoted file name in the call's arguments ends in `name`.
bool namesFile(const Syscall& call, const std::string& name);

// Whether a file name in the call's arguments is a temporary file's (vorandel-<16 hex>.tmp).
bool namesTemporaryFile(const Syscall& call);

}  // namespace vorandel::test

namespace vorandel::test {

// What the calls did to make outputs durable, one step a line, in order: "create temporary",
// "write temporary", "sync temporary", "close temporary", "create backup", "write backup",
// "sync backup", "close backup", "link <name> as <name>", "rename temporary to <name>",
// "sync folder", "sync temporary (data)" for an fdatasync. Consecutive writes to one file are
// one step. Trace openat, write, pwrite64, fsync, fdatasync, close, link(at) and rename(at2).
std::vector<std::string> durabilitySteps(const std::vector<Syscall>& calls);

}  // namespace vorandel::test
