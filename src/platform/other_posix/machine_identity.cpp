// Any POSIX system but Linux, in place of linux/machine_identity.cpp: no id of the
// installation, no way to tell one boot from the next, and so no process that a file can name
// as its maker in a way that shows the maker gone: every such file waits for the day rule.
#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

std::string installationId() {
    return {};
}

std::string thisBoot() {
    return {};
}

ProcessIdentity thisProcess() {
    return {};
}

bool hasEnded(const ProcessIdentity&) {
    return false;
}

void markMadeHere(int) {}

void removeMadeHereMark(int) {}

std::optional<ProcessIdentity> markedMaker(int) {
    return std::nullopt;
}

}  // namespace vorandel::platform
