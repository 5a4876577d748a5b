// The front end, what src/app/ offers: the program's start, called by the entry point in
// main.cpp with the arguments as UTF-8 text. It prepares the process's signals, runs the one
// command the arguments ask for, and gives the exit status.
#pragma once

namespace vorandel {

int runProgram(int argumentCount, const char* const* arguments);

}  // namespace vorandel
