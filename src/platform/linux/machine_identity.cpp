// Linux: the ids that tell this installation and this boot of it from others, as the system
// keeps them (the machine id, and the kernel's id of the boot); what tells one process from
// another of this boot (its PID namespace, its time namespace and its start time) and whether
// such a process has ended; and the mark by which a file names the process that made it.
#include <signal.h>     // kill: whether a process runs
#include <sys/stat.h>   // stat: a namespace's inode
#include <sys/xattr.h>  // fsetxattr, fgetxattr, fremovexattr: the maker's mark
#include <unistd.h>     // getpid

#include <cerrno>   // errno, ESRCH
#include <climits>  // INT_MAX: the highest number a process may have
#include <cstdlib>  // std::strtoul, std::strtol

#include "linux_internal.h"
#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

namespace {

// The first word of a small file, such as a 32-digit id; empty when it cannot be read.
std::string firstWordOf(const std::string& path) {
    const std::string text = textOf(path);
    const std::vector<std::string_view> words = partsOf(text, " \t\n");
    return words.empty() ? std::string() : std::string(words.front());
}

// A namespace of this process, by the inode the kernel gives it: unique among the namespaces
// of one boot, and the same number on every machine for the first namespace of each kind.
std::string namespaceId(const char* path) {
    struct stat status {};
    return ::stat(path, &status) == 0 ? std::to_string(status.st_ino) : std::string();
}

std::string pidNamespace() {
    return namespaceId("/proc/self/ns/pid");
}

std::string timeNamespace() {
    return namespaceId("/proc/self/ns/time");
}

// A process's line in /proc: "pid (name) state ...", the name in brackets free to hold
// spaces and brackets itself; what stands after its last bracket, field by field, from the
// state (the third field) on, as views into `line`.
std::vector<std::string_view> fieldsAfterName(const std::string& line) {
    const std::size_t close = line.rfind(')');
    return close == std::string::npos ? std::vector<std::string_view>()
                                      : partsOf(std::string_view(line).substr(close + 1), " \n");
}

// The start time is the stat line's 22nd field, the 20th after the name.
constexpr std::size_t START_TIME_AFTER_NAME = 19;

// When this process started, in clock ticks after the boot as its time namespace counts them;
// empty where that is not known.
std::string startOfThisProcess() {
    const std::string line = textOf("/proc/self/stat");
    const std::vector<std::string_view> fields = fieldsAfterName(line);
    return fields.size() > START_TIME_AFTER_NAME ? std::string(fields[START_TIME_AFTER_NAME])
                                                 : std::string();
}

// What the system shows of the process that has the number `process` in this process's PID
// namespace.
struct ProcessSeen {
    bool shown = false;   // false: nothing could be read, or not for this namespace's numbers
    bool ended = false;   // it has ended, and its parent has yet to take note
    std::string started;  // as startOfThisProcess gives it
};

// /proc shows the processes of the PID namespace it was mounted for, which need not be this
// process's (unshare --pid without a /proc of its own): only where it shows this process under
// its own number are its numbers this process's numbers.
ProcessSeen processNumbered(long process) {
    const std::string self = textOf("/proc/self/stat");
    if (self.substr(0, self.find(' ')) != std::to_string(::getpid())) {
        return {};
    }
    const std::string line = textOf("/proc/" + std::to_string(process) + "/stat");
    const std::vector<std::string_view> fields = fieldsAfterName(line);
    if (fields.size() <= START_TIME_AFTER_NAME) {
        return {};
    }
    // A zombie (Z) or a process on its way out (X) has let go of every file it held.
    const bool ended = fields.front() == "Z" || fields.front() == "X";
    return {true, ended, std::string(fields[START_TIME_AFTER_NAME])};
}

constexpr char MAKER_ATTRIBUTE[] = "user.vorandel.maker";

// A boot as the mark names it: the first 16 hexadecimal digits of its id, a random UUID, so
// that the mark fits within the inode on ext4 (56 bytes with 256-byte inodes) and costs no
// block of its own; 64 random bits tell one boot from another as well as all of them.
std::string markedBoot(const std::string& boot) {
    std::string digits;
    for (char c : boot) {
        if (c != '-' && digits.size() < 16) {
            digits += c;
        }
    }
    return digits;
}

// A namespace's id in the mark: its inode number in hexadecimal, shorter than in decimal.
std::string markedNamespace(const std::string& id) {
    if (id.empty()) {
        return "-";
    }
    char text[24];
    std::snprintf(text, sizeof text, "%lx", std::strtoul(id.c_str(), nullptr, 10));
    return text;
}

std::string namespaceInMark(std::string_view word) {
    return word == "-" ? std::string()
                       : std::to_string(std::strtoul(std::string(word).c_str(), nullptr, 16));
}

// The mark's text: "BOOT PIDNS TIMENS PROCESS STARTED", the boot as markedBoot gives it, the
// namespaces as markedNamespace does.
std::string markFor(const ProcessIdentity& maker) {
    return markedBoot(maker.boot) + " " + markedNamespace(maker.pidns) + " " +
           markedNamespace(maker.timens) + " " + std::to_string(maker.process) + " " +
           (maker.started.empty() ? std::string("-") : maker.started);
}

// The process a mark names; a boot that is this one is given as this one's whole id.
ProcessIdentity identityIn(std::string_view text) {
    const std::vector<std::string_view> words = partsOf(text, " ");
    ProcessIdentity maker;
    if (words.size() != 5) {
        return maker;
    }
    const std::string boot = thisBoot();
    maker.boot = std::string(words[0]);
    if (!boot.empty() && maker.boot == markedBoot(boot)) {
        maker.boot = boot;
    }
    maker.pidns = namespaceInMark(words[1]);
    maker.timens = namespaceInMark(words[2]);
    maker.process = std::strtol(std::string(words[3]).c_str(), nullptr, 10);
    maker.started = words[4] == "-" ? std::string() : std::string(words[4]);
    return maker;
}

}  // namespace

std::string installationId() {
    const std::string machineId = firstWordOf("/etc/machine-id");
    return machineId.empty() ? firstWordOf("/var/lib/dbus/machine-id") : machineId;
}

std::string thisBoot() {
    return firstWordOf("/proc/sys/kernel/random/boot_id");
}

ProcessIdentity thisProcess() {
    return {thisBoot(), pidNamespace(), timeNamespace(), static_cast<long>(::getpid()),
            startOfThisProcess()};
}

// Only a process of this boot and of this PID namespace has a number that means the same
// process here: it is gone when no process has the number, or the one that has it has ended
// or started at another time (the number was given again). A start time says so only as the
// same time namespace counts it.
ProcessFate fateOf(const ProcessIdentity& identity) {
    if (identity.boot.empty() || identity.pidns.empty() || identity.boot != thisBoot() ||
        identity.pidns != pidNamespace() || identity.process <= 0 || identity.process > INT_MAX) {
        return ProcessFate::Unknown;
    }
    if (::kill(static_cast<pid_t>(identity.process), 0) != 0 && errno == ESRCH) {
        return ProcessFate::Gone;
    }
    const ProcessSeen seen = processNumbered(identity.process);
    if (!seen.shown) {
        return ProcessFate::Unknown;
    }
    if (seen.ended) {
        return ProcessFate::Gone;
    }
    if (identity.started.empty() || seen.started.empty() || identity.timens != timeNamespace()) {
        return ProcessFate::Unknown;
    }
    return seen.started == identity.started ? ProcessFate::Runs : ProcessFate::Gone;
}

void markMadeHere(int handle) {
    const std::string mark = markFor(thisProcess());
    ::fsetxattr(handle, MAKER_ATTRIBUTE, mark.data(), mark.size(), 0);
}

void removeMadeHereMark(int handle) {
    ::fremovexattr(handle, MAKER_ATTRIBUTE);
}

std::optional<ProcessIdentity> markedMaker(int handle) {
    char text[512];
    const ssize_t size = ::fgetxattr(handle, MAKER_ATTRIBUTE, text, sizeof text);
    if (size <= 0) {
        return std::nullopt;
    }
    return identityIn(std::string_view(text, static_cast<std::size_t>(size)));
}

}  // namespace vorandel::platform
