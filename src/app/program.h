// The program's start, called by the operating system's entry point in src/platform/ with
// the arguments as UTF-8 text.
#pragma once

namespace vorandel {

int runProgram(int argumentCount, const char* const* arguments);

}  // namespace vorandel
