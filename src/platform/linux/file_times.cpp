// Linux: a file's times, from the fields of its status as Linux names them.
#include <sys/stat.h>  // struct stat

#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

StatusTimes timesIn(const struct stat& status) {
    return {status.st_atim, status.st_mtim, status.st_ctim};
}

}  // namespace vorandel::platform
