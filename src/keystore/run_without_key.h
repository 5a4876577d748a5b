// How the key store ends a run that cannot go on without a key, shared by its loader and its
// generator.
#pragma once

#include "platform/system_calls.h"

namespace vorandel {

// Prints `message` on standard output, then on standard error `reason` where it is known and
// `nextStep` where there is one (notices.h), and ends the process with status 1, as an orderly
// exit that writes out every stream.
[[noreturn]] void endRunWithoutKey(const char* message, const platform::SystemError& reason = {},
                                   const char* nextStep = nullptr);

}  // namespace vorandel
