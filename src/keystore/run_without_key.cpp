#include "run_without_key.h"

#include <cstdlib>

#include "platform/platform.h"

namespace vorandel {

void endRunWithoutKey(const char* message) {
    platform::writeMessage(message);
    std::exit(1);
}

}  // namespace vorandel
