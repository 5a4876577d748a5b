#include "file_status.h"

#include "platform/messages.h"
#include "platform/platform.h"

namespace vorandel {

namespace {

void reportStatus(FileStatus status, const char* inputName) {
    switch (status) {
        case FileStatus::Done:
            break;
        case FileStatus::OpenFailed:
            platform::writeMessage(messages::openFailed(inputName));
            break;
        case FileStatus::ReadFailed:
            platform::writeMessage(messages::READ_FAILED);
            break;
        case FileStatus::WriteFailed:
            platform::writeMessage(messages::WRITE_FAILED);
            break;
        case FileStatus::OutputIsInput:
            platform::writeMessage(messages::OUTPUT_IS_INPUT);
            break;
        case FileStatus::BadCiphertext:
            platform::writeMessage(messages::BAD_CIPHERTEXT);
            break;
    }
}

}  // namespace

int reportFileResult(const FileResult& result, const char* inputName) {
    if (result.status == FileStatus::Done) {
        return 0;
    }
    reportStatus(result.status, inputName);
    platform::writeSystemError(result.reason);
    return 1;
}

}  // namespace vorandel
