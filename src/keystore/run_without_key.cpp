/*
 * Reports why the run has no key, then ends the process.
 */
#include "run_without_key.h"

#include <cstdlib>

#include "platform/notices.h"
#include "platform/process.h"
#include "platform/system_calls.h"

namespace vorandel {

void endRunWithoutKey(const char* message, const platform::SystemError& reason,
                      const char* nextStep) {
    platform::writeMessage(message);
    platform::writeSystemError(reason);
    if (nextStep != nullptr) {
        platform::writeNotice(nextStep);
    }
    // Skips the destructors of callers' locals, so callers must wipe key bytes first.
    std::exit(1);
}

}  // namespace vorandel
