// Any POSIX system but Linux, in place of linux/machine_identity.cpp: no id of the
// installation, no way to tell one boot from the next, and no namespaces or start times of
// processes, so that no file made there is ever judged by its process alone: a lock file or a
// temporary file whose maker no flock shows waits for the day rule.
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

ProcessFate fateOf(const ProcessIdentity&) {
    return ProcessFate::Unknown;
}

void markMadeHere(int) {}

void removeMadeHereMark(int) {}

std::optional<ProcessIdentity> markedMaker(int) {
    return std::nullopt;
}

}  // namespace vorandel::platform
