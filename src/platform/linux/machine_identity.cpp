// Linux: the ids that tell this installation, this boot of it and a process of that boot from
// others, as the system keeps them: the machine id, the kernel's id of the boot, a process's
// PID namespace, number and start; and the mark by which a file names the process that made it.
#include <signal.h>     // kill: whether a process runs
#include <sys/stat.h>   // stat: the PID namespace's inode
#include <sys/xattr.h>  // fsetxattr, fgetxattr, fremovexattr: the maker's mark
#include <unistd.h>     // getpid

#include <cerrno>   // errno, ESRCH
#include <cstdlib>  // std::strtol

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

// The fields of /proc/<process>/stat from the third on (the state), as the list's first: the
// second, the program's name in brackets, may hold spaces and brackets of its own, so the
// fields are counted from after the last ')'.
std::vector<std::string> statFieldsOf(const std::string& process) {
    const std::string text = textOf("/proc/" + process + "/stat");
    const std::size_t nameEnd = text.rfind(')');
    std::vector<std::string> fields;
    if (nameEnd == std::string::npos) {
        return fields;
    }
    for (std::string_view field : partsOf(std::string_view(text).substr(nameEnd + 1), " \n")) {
        fields.emplace_back(field);
    }
    return fields;
}

// The 22nd field, the start, as the list of statFieldsOf counts from the third.
constexpr std::size_t STARTED_FIELD = 22 - 3;

// When the process `process` started; empty when no such process runs or the system does not
// say. Only where /proc is this PID namespace's: one mounted from another namespace numbers
// processes its own way, and would name another process's start.
std::string startOf(long process) {
    const std::string self = textOf("/proc/self/stat");
    if (self.rfind(std::to_string(::getpid()) + " ", 0) != 0) {
        return {};
    }
    const std::vector<std::string> fields = statFieldsOf(std::to_string(process));
    return fields.size() > STARTED_FIELD ? fields[STARTED_FIELD] : std::string();
}

std::string thisPidNamespace() {
    struct stat status {};
    return ::stat("/proc/self/ns/pid", &status) == 0 ? std::to_string(status.st_ino)
                                                     : std::string();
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

// The mark's text: "BOOT PIDNS PROCESS STARTED", the boot as markedBoot gives it.
std::string markFor(const ProcessIdentity& maker) {
    return markedBoot(maker.boot) + " " + maker.pidns + " " + std::to_string(maker.process) + " " +
           maker.started;
}

// The process a mark names; a boot that is this one is given as this one's whole id.
ProcessIdentity identityIn(std::string_view text) {
    const std::vector<std::string_view> words = partsOf(text, " ");
    ProcessIdentity maker;
    if (words.size() != 4) {
        return maker;
    }
    const std::string boot = thisBoot();
    maker.boot = std::string(words[0]);
    if (!boot.empty() && maker.boot == markedBoot(boot)) {
        maker.boot = boot;
    }
    maker.pidns = std::string(words[1]);
    maker.process = std::strtol(std::string(words[2]).c_str(), nullptr, 10);
    maker.started = std::string(words[3]);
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
    const long process = static_cast<long>(::getpid());
    return {thisBoot(), thisPidNamespace(), process, startOf(process)};
}

bool hasEnded(const ProcessIdentity& identity) {
    if (identity.boot.empty() || identity.boot != thisBoot() || identity.pidns.empty() ||
        identity.pidns != thisPidNamespace() || identity.process <= 0) {
        return false;
    }
    if (::kill(static_cast<pid_t>(identity.process), 0) != 0 && errno == ESRCH) {
        return true;
    }
    // A process has the number: the maker only if it started when the maker did.
    const std::string started = startOf(identity.process);
    return !identity.started.empty() && !started.empty() && started != identity.started;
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
