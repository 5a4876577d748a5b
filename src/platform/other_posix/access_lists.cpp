// Any POSIX system but Linux, in place of linux/access_lists.cpp: no access list is read, so a
// file is judged by its permission bits alone, as on a file system without lists.
#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

AccessList accessListOf(int) {
    return {};
}

AccessList accessListAt(const char*) {
    return {};
}

AccessList defaultAccessListOf(int, const std::string&) {
    return {};
}

bool dropAccessList(int) {
    return true;
}

}  // namespace vorandel::platform
