#include "run_without_key.h"

#include <cstdlib>

#include "platform/platform.h"

namespace vorandel {

void endRunWithoutKey(const char* message, const platform::SystemError& reason) {
    platform::writeMessage(message);
    platform::writeSystemError(reason);
    std::exit(1);
}

}  // namespace vorandel
