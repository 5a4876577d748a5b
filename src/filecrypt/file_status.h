// How a file operation ended, and the one place that tells the user about it.
#pragma once

#include "platform/platform.h"

namespace vorandel {

enum class FileStatus {
    Done,
    OpenFailed,     // the input cannot be opened, or the output cannot be created or put in place
    ReadFailed,     // reading the input failed before its end
    WriteFailed,    // writing, flushing, syncing or closing the output failed
    OutputIsInput,  // the output name refers to the input file itself
    BadCiphertext,  // shorter than one block, or the last block's padding is wrong
};

// How a file operation ended, and why, where the system said.
struct FileResult {
    FileStatus status;
    platform::SystemError reason;
};

// Prints the message for the result's status on standard output, naming `inputName` where the
// message names a file, and on standard error its reason and what the user can do next;
// returns the operation's result: 0 for Done, 1 otherwise.
int reportFileResult(const FileResult& result, const char* inputName);

}  // namespace vorandel
