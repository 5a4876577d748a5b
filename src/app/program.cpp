#include "program.h"

#include <new>

#include "command_line.h"
#include "platform/interrupts.h"
#include "platform/messages.h"
#include "platform/notices.h"
#include "platform/process.h"

namespace vorandel {

int runProgram(int argumentCount, const char* const* arguments) {
    platform::keepSecretsOutOfCrashDumps();
    const platform::SignalStack signalStack;
    platform::ignoreSignalsOfFailedWrites();
    platform::removeTemporaryFilesOnInterrupt();
    // The one place that reports memory that could not be had. Every output is owned by an
    // object on the way here, so by now its temporary file has been removed.
    try {
        return runCommandLine(argumentCount, arguments);
    } catch (const std::bad_alloc&) {
        platform::writeMessage(messages::OUT_OF_MEMORY);
        platform::writeNotice(notices::FREE_MEMORY);
        return 1;
    }
}

}  // namespace vorandel
