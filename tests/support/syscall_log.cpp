/*
 * Runs the program under strace, reads the log back into one record per system call, and boils
 * those records down to the few steps that decide whether a file's new content lasts. traceRun
 * builds the wrapper, waits for the run to end and only then hands the log to readSyscallLog. The
 * name checks and durabilitySteps work on the records alone, so they can be used on a log from
 * elsewhere. What a caller can learn is bounded by the calls it asked strace to trace.
 */
#include "support/syscall_log.h"
#include "support/files.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>

namespace vorandel::test {

// Lines of any other shape, such as those for signals and exits, are skipped, and a log that
// cannot be opened gives an empty list. A call split in two takes its place where it resumed, so
// the order is that of completion.
std::vector<Syscall> readSyscallLog(const std::filesystem::path& log) {
    // 4242 openat(AT_FDCWD, "x", O_RDONLY) = 3
    // 4242 fsync(3 <unfinished ...>
    // 4242 <... fsync resumed>) = 0
    const std::regex whole(R"(^(\d+) +(\w+)\((.*)\) += (.*)$)");
    const std::regex unfinished(R"(^(\d+) +(\w+)\((.*) <unfinished \.\.\.>$)");
    const std::regex resumed(R"(^(\d+) +<\.\.\. (\w+) resumed>(.*)\) += (.*)$)");
    // A thread has at most one call under way, so its number alone finds the first half again.
    std::map<std::string, std::string> started;  // thread -> arguments so far
    std::vector<Syscall> calls;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_match(line, match, whole)) {
            calls.push_back({match[1], match[2], match[3], match[4]});
        } else if (std::regex_match(line, match, unfinished)) {
            started[match[1]] = match[3];
        } else if (std::regex_match(line, match, resumed)) {
            // For the fsync lines above, "3" and an empty rest join to the arguments "3".
            calls.push_back({match[1], match[2], started[match[1]] + match[3].str(), match[4]});
        }
    }
    return calls;
}

TracedRun traceRun(const std::filesystem::path& directory,
                   const std::vector<std::string>& arguments, const std::string& syscalls,
                   const std::vector<std::string>& extra, const std::vector<std::string>& outer) {
    if (!hasCommand("strace")) {
        ADD_FAILURE() << "strace is needed to see the program's calls";
    }
    ScratchDirectory logFolder;
    const std::filesystem::path log = logFolder / "trace.txt";
    RunOptions options;
    // The leak checker of a sanitizer build cannot run under ptrace.
    options.wrapper = {"env",
                       "ASAN_OPTIONS=detect_leaks=0",
                       "strace",
                       "-f",
                       "-qq",
                       "-o",
                       log.string(),
                       "-e",
                       "trace=" + syscalls};
    // The program's path is put after the wrapper, so words added at the end are still read by
    // strace as its own options, while `outer` in front runs strace itself.
    options.wrapper.insert(options.wrapper.end(), extra.begin(), extra.end());
    options.wrapper.insert(options.wrapper.begin(), outer.begin(), outer.end());
    TracedRun run;
    run.result = runVorandel(directory, arguments, options);
    run.calls = readSyscallLog(log);
    return run;
}

bool namesFile(const Syscall& call, const std::string& name) {
    // The closing quote and the slash or quote in front make this match a whole last component:
    // "a.txt" is found in "d/a.txt", but not in "ba.txt" or "a.txt.old".
    return call.arguments.find("/" + name + "\"") != std::string::npos ||
           call.arguments.find("\"" + name + "\"") != std::string::npos;
}

bool namesTemporaryFile(const Syscall& call) {
    static const std::regex quoted(R"x("([^"]*)")x");
    for (std::sregex_iterator it(call.arguments.begin(), call.arguments.end(), quoted), end;
         it != end; ++it) {
        const std::string path = (*it)[1];
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the
        // name.
        if (isTemporaryName(path.substr(path.rfind('/') + 1))) {
            return true;
        }
    }
    return false;
}

}  // namespace vorandel::test

namespace vorandel::test {

namespace {

// The quoted names among a call's arguments, in order.
std::vector<std::string> quotedNames(const std::string& arguments) {
    static const std::regex quoted(R"x("([^"]*)")x");
    std::vector<std::string> names;
    for (std::sregex_iterator it(arguments.begin(), arguments.end(), quoted), end; it != end;
         ++it) {
        const std::string path = (*it)[1];
        names.push_back(
            path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1));
    }
    return names;
}

}  // namespace

// A file replaced safely might read: create temporary, write temporary, sync temporary, close
// temporary, rename temporary to a.txt, sync folder.
std::vector<std::string> durabilitySteps(const std::vector<Syscall>& calls) {
    static const std::regex backupName(R"(.*\.~\d+~$)");
    std::map<std::string, std::string> roles;  // descriptor -> "temporary", "backup", "folder"
    std::vector<std::string> steps;
    // Writes in a row to the same role count as one step, since their number depends on buffer
    // sizes; repeated syncs or renames stay visible.
    auto add = [&](const std::string& step) {
        if (steps.empty() || steps.back() != step || step.rfind("write ", 0) != 0) {
            steps.push_back(step);
        }
    };
    for (const Syscall& call : calls) {
        if (!call.succeeded()) {
            continue;
        }
        const std::string handle = call.firstArgument();
        const std::vector<std::string> names = quotedNames(call.arguments);
        if (call.name == "openat" && !names.empty()) {
            const std::string& name = names.back();
            const bool creates = call.arguments.find("O_CREAT") != std::string::npos;
            if (namesTemporaryFile(call) && creates) {
                roles[call.result] = "temporary";
                add("create temporary");
            } else if (creates && std::regex_match(name, backupName)) {
                roles[call.result] = "backup";
                add("create backup");
            } else if (call.arguments.find("O_DIRECTORY") != std::string::npos) {
                roles[call.result] = "folder";
            } else {
                // The number now stands for another file; an old role left on it, as when close is
                // not traced, would credit that file's writes to the temporary or backup.
                roles.erase(call.result);
            }
        } else if ((call.name == "write" || call.name == "pwrite64") && roles.count(handle) &&
                   roles[handle] != "folder") {
            add("write " + roles[handle]);
        } else if ((call.name == "fsync" || call.name == "fdatasync") && roles.count(handle)) {
            add("sync " + roles[handle] + (call.name == "fdatasync" ? " (data)" : ""));
        } else if (call.name == "close" && roles.count(handle)) {
            if (roles[handle] != "folder") {
                add("close " + roles[handle]);
            }
            roles.erase(handle);
        } else if ((call.name == "linkat" || call.name == "link") && names.size() == 2) {
            add("link " + names[0] + " as " + names[1]);
        } else if ((call.name == "renameat" || call.name == "renameat2" || call.name == "rename") &&
                   names.size() == 2) {
            // The temporary's own name is left out, so a test can expect a fixed text such as
            // "rename temporary to a.txt".
            add((namesTemporaryFile(call) ? std::string("rename temporary")
                                          : "rename " + names[0]) +
                " to " + names[1]);
        }
    }
    return steps;
}

}  // namespace vorandel::test
