// How the key store ends a run that cannot go on without a key, shared by its loader and its
// generator.
#pragma once

#include "platform/platform.h"

namespace vorandel {

// Prints `message` on standard output, and `reason` where it is known on standard error, and
// ends the process with status 1, as an orderly exit that writes out every stream.
[[noreturn]] void endRunWithoutKey(const char* message, const platform::SystemError& reason = {});

}  // namespace vorandel
