// The program's entry point: main on POSIX systems, where the arguments arrive as bytes, and
// wmain on Windows, where they arrive as wide characters and go on as UTF-8, the form every
// file call of the platform layer takes, so that a file name with any letters opens.
#include "platform/process.h"
#include "program.h"

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    const vorandel::platform::Utf8Arguments arguments(argc, argv);
    return vorandel::runProgram(argc, arguments.data());
}
#else
int main(int argc, char** argv) {
    return vorandel::runProgram(argc, argv);
}
#endif
