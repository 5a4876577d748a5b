#include "command_line.h"

int main(int argc, char** argv) {
    return vorandel::runCommandLine(argc, argv);
}
