// Linux: the ids that tell this installation and this boot of it from others, as the system
// keeps them: the machine id, and the kernel's id of the boot.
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

}  // namespace

std::string installationId() {
    const std::string machineId = firstWordOf("/etc/machine-id");
    return machineId.empty() ? firstWordOf("/var/lib/dbus/machine-id") : machineId;
}

std::string thisBoot() {
    return firstWordOf("/proc/sys/kernel/random/boot_id");
}

}  // namespace vorandel::platform
