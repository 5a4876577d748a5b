#include "file_status.h"

#include "output_names.h"
#include "platform/messages.h"
#include "platform/notices.h"
#include "platform/process.h"
#include "platform/system_calls.h"

namespace vorandel {

namespace {

void reportStatus(FileStatus status, const char* inputName) {
    // Without a default case, a status added to the enum but not here prints no message, though
    // reportFileResult still returns 1 for it.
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

// What the user can do where the system gave no reason: nothing for the other statuses.
void reportNextStep(FileStatus status, const char* inputName) {
    if (status == FileStatus::BadCiphertext) {
        platform::writeNotice(hasEncryptedName(inputName) ? notices::useTheRightKey(inputName)
                                                          : notices::notAnEncryptedName(inputName));
    } else if (status == FileStatus::OutputIsInput) {
        platform::writeNotice(notices::renameInput(inputName));
    }
}

}  // namespace

int reportFileResult(const FileResult& result, const char* inputName) {
    if (result.status == FileStatus::Done) {
        // FileTransfer::result sets the output path only alongside a backup, so testing the backup
        // covers both; the notice leaves the result at 0.
        if (!result.kept.backup.empty()) {
            platform::writeNotice(notices::keptReplaced(result.kept.output, result.kept.backup));
        }
        return 0;
    }
    reportStatus(result.status, inputName);
    platform::writeSystemError(result.reason);
    reportNextStep(result.status, inputName);
    return 1;
}

}  // namespace vorandel
