// Any POSIX system but Linux, in place of linux/file_systems.cpp: nothing is known of a file
// system's type, so every one is taken to keep permissions and, which is the careful answer, to
// be shared with other machines; letter case is found out by trying a name.
#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

bool fileSystemKeepsPermissions(int) {
    return true;
}

bool sharedWithOtherMachines(int) {
    return true;
}

std::optional<bool> typeTellsCaseApart(const std::string&) {
    return std::nullopt;
}

}  // namespace vorandel::platform
