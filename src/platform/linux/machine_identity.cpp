// Linux: the ids that tell this installation and this boot of it from others, as the system
// keeps them (the machine id, and the kernel's id of the boot), and what tells one process
// from another of this boot: its PID namespace, its time namespace and its start time.
#include <sys/stat.h>  // stat: a namespace's inode
#include <unistd.h>    // getpid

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

}  // namespace

std::string installationId() {
    const std::string machineId = firstWordOf("/etc/machine-id");
    return machineId.empty() ? firstWordOf("/var/lib/dbus/machine-id") : machineId;
}

std::string thisBoot() {
    return firstWordOf("/proc/sys/kernel/random/boot_id");
}

std::string pidNamespace() {
    return namespaceId("/proc/self/ns/pid");
}

std::string timeNamespace() {
    return namespaceId("/proc/self/ns/time");
}

std::string startOfThisProcess() {
    const std::string line = textOf("/proc/self/stat");
    const std::vector<std::string_view> fields = fieldsAfterName(line);
    return fields.size() > START_TIME_AFTER_NAME ? std::string(fields[START_TIME_AFTER_NAME])
                                                 : std::string();
}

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

}  // namespace vorandel::platform
