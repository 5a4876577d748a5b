#include "command_line.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
    vorandel::platform::removeTemporaryFilesOnInterrupt();
    return vorandel::runCommandLine(argc, argv);
}
