// The operating system's cryptographically secure random source: getrandom on Linux
// (linux/random.cpp), getentropy on any other POSIX system (other_posix/random.cpp),
// BCryptGenRandom on Windows (windows/random.cpp).
#pragma once

#include <cstddef>

namespace vorandel::platform {

// Fills the buffer from the operating system's cryptographically secure source; false when it
// could not be filled whole.
bool fillRandom(unsigned char* buffer, std::size_t size);

}  // namespace vorandel::platform
