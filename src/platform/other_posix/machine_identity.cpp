// Any POSIX system but Linux, in place of linux/machine_identity.cpp: no id of the
// installation, and no way to tell one boot from the next.
#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

std::string installationId() {
    return {};
}

std::string thisBoot() {
    return {};
}

}  // namespace vorandel::platform
