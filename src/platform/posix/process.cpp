// What the process shows: its messages on standard output, and its lines for the person
// watching, the progress line among them, on standard error.
#include "platform/process.h"

#include <unistd.h>  // isatty

#include <cstdio>  // std::fwrite of messages

#include "posix_internal.h"

namespace vorandel::platform {

bool writeMessage(std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
           std::fflush(stdout) == 0;
}

bool standardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

void writeToStandardError(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

void writeProgress(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace vorandel::platform
