// What every system call of the platform layer works on and comes back with: the handle of an
// open file, the result of a read or a write, and the system's error, with its words for the
// person watching.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorandel::platform {

// A file descriptor on POSIX, a HANDLE on Windows; both fit, and -1 means none.
using NativeHandle = std::intptr_t;
inline constexpr NativeHandle NO_HANDLE = -1;

// What a read, a write or a random fill, repeated until it is done, came to.
struct IoResult {
    std::size_t count;  // the bytes it moved
    bool failed;        // an error; for a read, as opposed to the end of the file
    int error = 0;      // then the system's error code: errno, or GetLastError on Windows
};

// Why a step failed, for the person watching: the path it was about, and the system's error
// code (errno on POSIX systems, GetLastError on Windows) or, where the system gave none, a
// short text of the program's own.
struct SystemError {
    std::string path;
    int code = 0;
    std::string text;

    bool known() const { return code != 0 || !text.empty(); }
};

// Writes "vorandel: <path>: <reason>" on standard error, the reason in the system's own words;
// nothing when the error is not known.
void writeSystemError(const SystemError& error);

// The system's error code of the call that failed last on this thread.
int lastSystemError();

}  // namespace vorandel::platform
