// The entry point on POSIX systems, where arguments already arrive as bytes.
#include "app/program.h"

int main(int argc, char** argv) {
    return vorandel::runProgram(argc, argv);
}
