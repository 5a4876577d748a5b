#include "program.h"

#include "command_line.h"
#include "platform/platform.h"

namespace vorandel {

int runProgram(int argumentCount, const char* const* arguments) {
    platform::removeTemporaryFilesOnInterrupt();
    return runCommandLine(argumentCount, arguments);
}

}  // namespace vorandel
