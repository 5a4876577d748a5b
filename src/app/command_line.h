// The front end: checks the command line, runs the one operation it asks for on the run's
// single cipher context, and gives the process exit status.
#pragma once

namespace vorandel {

// False when the text could not be written whole.
bool printUsage();

// 0 when the requested operation completed or the version or usage text was asked for, 1 on
// every failure and on an unaccepted command line (after the usage text).
int runCommandLine(int argumentCount, const char* const* arguments);

}  // namespace vorandel
