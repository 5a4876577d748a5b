// How a file operation ended, and the one place that tells the user about it.
#pragma once

#include <string>

#include "platform/system_calls.h"

namespace vorandel {

enum class FileStatus {
    Done,
    OpenFailed,     // the input cannot be opened, or the output cannot be created or put in place
    ReadFailed,     // reading the input failed before its end
    WriteFailed,    // writing, flushing, syncing or closing the output failed
    OutputIsInput,  // the output name refers to the input file itself
    BadCiphertext,  // shorter than one block, or the last block's padding is wrong
};

// A file that a decrypted output replaced and that held other bytes: the output's path and the
// numbered backup that keeps the file. Both empty when nothing was kept.
struct KeptFile {
    std::string output;
    std::string backup;
};

// How a file operation ended, and why, where the system said.
struct FileResult {
    FileStatus status;
    platform::SystemError reason;
    KeptFile kept = {};
};

// Prints the message for the result's status on standard output, naming `inputName` where the
// message names a file, and on standard error its reason and what the user can do next, or the
// file it kept; returns the operation's result: 0 for Done, 1 otherwise.
int reportFileResult(const FileResult& result, const char* inputName);

}  // namespace vorandel
