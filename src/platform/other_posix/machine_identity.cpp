// Any POSIX system but Linux, in place of linux/machine_identity.cpp: no id of the
// installation, no way to tell one boot from the next, and no namespaces or start times of
// processes, so that no lock file made there is ever judged by its process alone.
#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

std::string installationId() {
    return {};
}

std::string thisBoot() {
    return {};
}

std::string pidNamespace() {
    return {};
}

std::string timeNamespace() {
    return {};
}

std::string startOfThisProcess() {
    return {};
}

ProcessSeen processNumbered(long) {
    return {};
}

}  // namespace vorandel::platform
