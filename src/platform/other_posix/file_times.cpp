// Any POSIX system but Linux, in place of linux/file_times.cpp: a file's times, from the fields
// of its status as Apple systems name them, or by their POSIX 2008 names (the BSDs, and Linux
// when this side is built there).
#include <sys/stat.h>  // struct stat

#include "platform/posix/posix_internal.h"

namespace vorandel::platform {

StatusTimes timesIn(const struct stat& status) {
#if defined(__APPLE__)
    return {status.st_atimespec, status.st_mtimespec, status.st_ctimespec};
#else
    return {status.st_atim, status.st_mtim, status.st_ctim};
#endif
}

}  // namespace vorandel::platform
